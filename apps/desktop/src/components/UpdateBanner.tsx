// The update offer of the desktop build arrives with the updater; until then nothing shows.

export function UpdateBanner() {
  return null;
}
