import { Spinner } from "../ui/Spinner";

/** The guards' waiting view; the same colours in both themes. */
export function GuardSpinner() {
  return (
    <div
      className="flex h-full min-h-screen w-full items-center justify-center"
      style={{ background: "#050507" }}
    >
      <Spinner className="h-8 w-8" style={{ color: "#7885ff" }} />
    </div>
  );
}
