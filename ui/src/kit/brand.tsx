// The product's two images: the wordmark (dark on light; the class "kit-wordmark--on-dark"
// turns it white through a brightness-and-invert filter) and the mark alone, drawn white; and the
// addresses About and the notes PDF name.

export const MAKER = { name: "Tenwick", site: "https://tenwick.com" } as const;
export const PRODUCT_SITE = "https://sorvane.app";
export const SUPPORT_EMAIL = "support@sorvane.app";

const MARK_PATH =
  "M16 3.5c-5.2 0-9.5 3.7-9.5 8.6 0 3.3 2 5.5 5.4 6.9l3.9 1.6c1.7.7 2.3 1.5 2.3 2.6 0 1.5-1.4 2.6-3.6 2.6-2.3 0-4.2-1-5.7-2.7l-2.3 2.5C8.4 28 11.8 29.5 15.6 29.5c5.6 0 9.1-3 9.1-7.3 0-3.3-1.9-5.4-5.6-6.9l-3.8-1.5c-1.8-.7-2.5-1.5-2.5-2.6 0-1.6 1.5-2.7 3.4-2.7 1.9 0 3.5.8 4.8 2.1l2.3-2.5C21.5 4.5 18.9 3.5 16 3.5Z";

export function LogoMark({ size = 28, className }: { size?: number; className?: string }) {
  return (
    <svg className={className} width={size} height={size} viewBox="0 0 32 33" role="img" aria-label="Sorvane">
      <path d={MARK_PATH} fill="#ffffff" />
    </svg>
  );
}

export function Wordmark({ height = 28, onDark = true, className }: { height?: number; onDark?: boolean; className?: string }) {
  const classes = ["kit-wordmark", onDark ? "kit-wordmark--on-dark" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <svg className={classes} height={height} viewBox="0 0 150 33" role="img" aria-label="Sorvane">
      <path d={MARK_PATH} fill="#141416" />
      <text
        x="36"
        y="24"
        fill="#141416"
        fontFamily="system-ui, -apple-system, 'Segoe UI', sans-serif"
        fontSize="22"
        fontWeight="650"
        letterSpacing="-0.4"
      >
        Sorvane
      </text>
    </svg>
  );
}
