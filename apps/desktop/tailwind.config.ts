import type { Config } from "tailwindcss";

const token = (name: string) => `rgb(var(${name}) / <alpha-value>)`;

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  darkMode: "class",
  theme: {
    extend: {
      colors: {
        surface: { DEFAULT: token("--bg-rgb"), 2: token("--bg-2-rgb"), 3: token("--bg-3-rgb") },
        fg: { DEFAULT: token("--fg-rgb"), muted: token("--fg-muted-rgb") },
        accent: { DEFAULT: token("--accent-rgb"), fg: token("--accent-fg-rgb") },
        line: "var(--line)",
      },
      borderColor: { DEFAULT: "var(--line)" },
      fontFamily: {
        sans: [
          "Inter Variable",
          "ui-sans-serif",
          // Before system-ui, after which Chromium looks no further: they draw what the text font
          // does not have, the emoji (src/styles/emoji.css).
          "Noto Color Emoji",
          "Twemoji",
          "system-ui",
          "-apple-system",
          "Segoe UI",
          "Roboto",
          "Helvetica Neue",
          "Arial",
          "sans-serif",
        ],
        display: [
          "Outfit Variable",
          "Inter Variable",
          "Noto Color Emoji",
          "Twemoji",
          "system-ui",
          "sans-serif",
        ],
        mono: [
          // Bundled: a family the system lacks costs the first layout a font lookup per size.
          "JetBrains Mono Variable",
          "JetBrains Mono",
          "ui-monospace",
          "SFMono-Regular",
          "Menlo",
          "Monaco",
          "Consolas",
          "monospace",
          // Last: a monospace font draws the digits and symbols the colour fonts also have.
          "Noto Color Emoji",
          "Twemoji",
        ],
        // Where only emoji stand (the picker, reactions): the colour font first, so that those a
        // text font also has (a heart, a smile) are drawn in colour too.
        emoji: ["Noto Color Emoji", "Twemoji", "sans-serif"],
      },
      keyframes: {
        audioPulse: {
          "0%": { transform: "scale(1)", opacity: "0.8" },
          "100%": { transform: "scale(1.3)", opacity: "0" },
        },
        fadeIn: { "0%": { opacity: "0" }, "100%": { opacity: "1" } },
        fsHintFade: {
          "0%": { opacity: "0", transform: "translate(-50%, -6px)" },
          "15%": { opacity: "1", transform: "translate(-50%, 0)" },
          "75%": { opacity: "1", transform: "translate(-50%, 0)" },
          "100%": { opacity: "0", transform: "translate(-50%, -6px)" },
        },
        liveDotPulse: { "0%, 100%": { opacity: "1" }, "50%": { opacity: "0.4" } },
        pulseRing: {
          "0%": { transform: "scale(0.85)", opacity: "0.6" },
          "100%": { transform: "scale(1.25)", opacity: "0" },
        },
        reactionPop: {
          "0%": { opacity: "0", transform: "scale(0.4)" },
          "70%": { opacity: "1", transform: "scale(1.15)" },
          "100%": { transform: "scale(1)" },
        },
        slideInCall: {
          "0%": { opacity: "0", transform: "translateY(20px)" },
          "100%": { opacity: "1", transform: "translateY(0)" },
        },
        slideUp: {
          "0%": { opacity: "0", transform: "translateY(8px)" },
          "100%": { opacity: "1", transform: "translateY(0)" },
        },
      },
      animation: {
        "audio-pulse": "audioPulse 1.3s ease-out infinite",
        "fade-in": "fadeIn .4s ease-out",
        "fs-hint": "fsHintFade 3.5s ease-out forwards",
        "live-dot": "liveDotPulse 1.5s ease-in-out infinite",
        "pulse-ring": "pulseRing 2s ease-out infinite",
        "reaction-pop": "reactionPop .22s cubic-bezier(.34, 1.56, .64, 1)",
        "slide-in-call": "slideInCall .4s cubic-bezier(.22, 1, .36, 1)",
        "slide-up": "slideUp .35s ease-out",
      },
    },
  },
} satisfies Config;
