export { LogoMark } from "../../kit/brand";

export function TranslateGlyph({ size = 13 }: { size?: number }) {
  return (
    <svg className="glyph-translate" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <path d="M2 3.5h7M5.5 2v1.5M3.5 3.5c.6 2.6 2.4 4.6 5 5.6M7.5 3.5c-.5 2.4-2.2 4.6-5 6" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" />
      <path d="M8.5 14l3-7 3 7M9.6 11.6h3.8" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function MicGlyph({ size = 12 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 12 12" aria-hidden="true">
      <rect x="4" y="1" width="4" height="6.5" rx="2" fill="currentColor" />
      <path d="M2.5 6a3.5 3.5 0 0 0 7 0M6 9.5V11" fill="none" stroke="currentColor" strokeWidth="1.1" strokeLinecap="round" />
    </svg>
  );
}

export function CloseGlyph({ size = 10 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 10 10" aria-hidden="true">
      <path d="M2 2l6 6M8 2 2 8" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
    </svg>
  );
}
