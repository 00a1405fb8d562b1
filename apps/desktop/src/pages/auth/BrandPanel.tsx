import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { Logo } from "../../components/ui/Logo";
import { IconLock, IconShieldCheck, IconTicket, type IconProps } from "../../components/ui/icons";

const features: { key: "zk" | "selfhost" | "invite"; Icon: ComponentType<IconProps> }[] = [
  { key: "zk", Icon: IconLock },
  { key: "selfhost", Icon: IconShieldCheck },
  { key: "invite", Icon: IconTicket },
];

export function BrandPanel() {
  const { t } = useTranslation(["auth", "common"]);
  return (
    <section className="relative hidden flex-1 flex-col justify-between overflow-hidden p-12 lg:flex">
      <header className="flex items-center gap-3">
        <Logo className="h-9 w-9" />
        <span className="font-display text-lg font-semibold text-fg">{t("common:app_name")}</span>
      </header>
      <div className="max-w-xl">
        <span className="inline-flex items-center gap-2 rounded-full border border-line bg-surface-2/70 px-3 py-1 text-xs font-medium text-fg-muted">
          <IconShieldCheck className="h-3.5 w-3.5 text-accent" />
          {t("brand.badge")}
        </span>
        <h1 className="mt-6 font-display text-5xl font-semibold leading-tight text-fg">
          {t("brand.title_line_1")}
          <br />
          <span className="text-accent">{t("brand.title_line_2")}</span>
        </h1>
        <p className="mt-5 max-w-lg text-base text-fg-muted">{t("brand.subtitle")}</p>
        <ul className="mt-10 space-y-5">
          {features.map(({ key, Icon }) => (
            <li key={key} className="flex items-start gap-4">
              <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-accent/15 text-accent">
                <Icon className="h-5 w-5" />
              </span>
              <span>
                <span className="block text-sm font-semibold text-fg">{t(`brand.feature_${key}_title`)}</span>
                <span className="block text-sm text-fg-muted">{t(`brand.feature_${key}_desc`)}</span>
              </span>
            </li>
          ))}
        </ul>
      </div>
      <footer className="flex items-center justify-between font-mono text-xs text-fg-muted">
        <span>v0.1.0 · {t("common:dev_build")}</span>
        <span className="flex items-center gap-2">
          {/* Still: nothing is probed, and a pulse would keep the window drawing while it waits. */}
          <span className="h-2 w-2 rounded-full bg-emerald-500" />
          {t("common:local_stack_online")}
        </span>
      </footer>
      <div aria-hidden="true" className="pointer-events-none absolute inset-0 hidden 2xl:block">
        <div className="absolute right-16 top-32 h-14 w-56 rounded-2xl rounded-br-sm bg-accent/15 backdrop-blur" />
        <div className="absolute right-40 top-52 h-12 w-44 rounded-2xl rounded-bl-sm bg-fuchsia-500/10 backdrop-blur" />
        <div className="absolute bottom-40 right-24 h-14 w-64 rounded-2xl rounded-br-sm bg-indigo-500/10 backdrop-blur" />
      </div>
    </section>
  );
}
