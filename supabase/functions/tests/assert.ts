// Small assertions for the function tests (the standard library is not reachable here).

export class AssertionError extends Error {}

function show(value: unknown): string {
  return typeof value === "string" ? JSON.stringify(value) : Deno.inspect(value, { depth: 6 });
}

export function assert(condition: unknown, message = "assertion failed"): asserts condition {
  if (!condition) throw new AssertionError(message);
}

export function assertEquals<T>(actual: T, expected: T, message = ""): void {
  if (show(actual) !== show(expected)) {
    throw new AssertionError(
      `${message ? message + ": " : ""}expected ${show(expected)}, got ${show(actual)}`,
    );
  }
}

export async function assertRejects(
  fn: () => Promise<unknown>,
  errorClass?: new (...args: never[]) => Error,
  _messageIncludes?: string,
  message = "",
): Promise<void> {
  try {
    await fn();
  } catch (e) {
    if (errorClass && !(e instanceof errorClass)) {
      throw new AssertionError(`${message}: expected ${errorClass.name}, got ${show(e)}`);
    }
    return;
  }
  throw new AssertionError(`${message}: expected a rejection`);
}
