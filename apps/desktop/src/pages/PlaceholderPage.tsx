import type { ReactNode } from "react";

/** Stands where a page arrives later, so the routes and guards already lead somewhere. */
export function PlaceholderPage({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-4 bg-surface p-8 text-center">
      <h1 className="font-display text-2xl font-semibold text-fg">{title}</h1>
      {children}
    </div>
  );
}
