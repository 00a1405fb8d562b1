import type { SVGProps } from "react";

/** The monogram on a rounded violet square; the same picture as the site icon. */
export function Logo(props: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 64 64" aria-hidden="true" {...props}>
      <rect x="4" y="4" width="56" height="56" rx="20" fill="#a78bfa" />
      <path
        d="M32 18a14 14 0 1 0 0 28a14 14 0 0 0 0-28M38 40l8 8"
        fill="none"
        stroke="#ffffff"
        strokeWidth={5}
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
