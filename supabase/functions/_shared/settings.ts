// Settings of the functions, read from their environment.

// A whole number setting within bounds; throws a text naming the setting otherwise.
export function intSetting(
  env: (name: string) => string | undefined,
  name: string,
  fallback: number,
  min: number,
  max: number,
) {
  const n = Number(env(name) ?? fallback);
  if (!Number.isInteger(n) || n < min || n > max) {
    throw new Error(`${name} must be an integer from ${min} to ${max}`);
  }
  return n;
}
