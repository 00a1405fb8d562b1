import { Suspense, type ReactNode } from "react";
import { Spinner } from "../ui/Spinner";

/** Shown while a page's chunk loads. */
export function PageSuspense({ children }: { children: ReactNode }) {
  return (
    <Suspense
      fallback={
        <div className="flex h-full min-h-screen w-full items-center justify-center bg-surface-3">
          <Spinner className="h-8 w-8 text-accent" />
        </div>
      }
    >
      {children}
    </Suspense>
  );
}
