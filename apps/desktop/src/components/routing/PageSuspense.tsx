import { Suspense, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../ui/Spinner";

function PageLoading() {
  const { t } = useTranslation();
  return (
    <div
      role="status"
      className="flex h-full min-h-screen w-full flex-col items-center justify-center gap-3 bg-surface-3 text-fg-muted"
    >
      <Spinner className="h-8 w-8 text-accent" />
      <span className="text-sm">{t("loading")}</span>
    </div>
  );
}

/** Shown while a page's chunk loads. */
export function PageSuspense({ children }: { children: ReactNode }) {
  return <Suspense fallback={<PageLoading />}>{children}</Suspense>;
}
