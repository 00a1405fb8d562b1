/** "48 kbps", "2.5 Mbps", "8 Mbps". */
export function formatBitrate(kbps: number): string {
  if (kbps < 1000) return `${kbps} kbps`;
  const mbps = kbps / 1000;
  return `${kbps % 1000 === 0 ? mbps.toFixed(0) : mbps.toFixed(1)} Mbps`;
}

/** The facts the screen-share settings show for a preset. */
export function screenShareFacts(preset: {
  bitrateKbps: number;
  dims: { width: number; height: number } | null;
  framerate: number;
}): { bitrate: string; resolution: string; framerate: string } {
  return {
    bitrate: formatBitrate(preset.bitrateKbps),
    resolution: preset.dims ? `${preset.dims.width}×${preset.dims.height}` : "Auto",
    framerate: `${preset.framerate} fps`,
  };
}

/** Bytes as MiB with two decimals. */
export const mebibytes = (bytes: number) => (bytes / 1_048_576).toFixed(2);
