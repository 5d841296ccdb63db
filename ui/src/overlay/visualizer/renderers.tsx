// The renderers as drawings: each keeps its engine's state in a ref, advances it on display frames
// while visible and not paused, and redraws a small SVG. One file each; this is their index.
export { StrandsView, type StrandsViewProps } from "./StrandsView";
export { SignatureVisualizer, type SignatureVisualizerProps } from "./SignatureVisualizer";
export { TributeVisualizer, type TributeVisualizerProps } from "./TributeVisualizer";
export { CAT_SKY, TypingCat, type TypingCatProps } from "./TypingCat";
