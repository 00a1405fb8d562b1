import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { NavLink } from "react-router-dom";
import { useAuth } from "../../providers/AuthProvider";
import { useConversationsContext } from "../../providers/ConversationsProvider";
import { useFriendshipsContext } from "../../providers/FriendshipsProvider";
import { useTheme } from "../../providers/ThemeProvider";
import { Logo } from "../ui/Logo";
import { IconChat, IconGear, IconMoon, IconShieldCheck, IconSignOut, IconSun, IconUsers } from "../ui/icons";
import { railBadgeText } from "./railBadge";

const squareClass =
  "relative flex h-11 w-11 items-center justify-center rounded-xl transition-all duration-150 focus:outline-none focus-visible:ring-2";

function RailBadge({ count }: { count: number }) {
  const text = railBadgeText(count);
  if (!text) return null;
  return (
    <span
      aria-hidden="true"
      data-testid="rail-badge"
      className="absolute -right-1 -top-1 flex h-[18px] min-w-[18px] items-center justify-center rounded-full bg-[rgb(244,63,94)] px-1 text-[10px] font-bold leading-none text-white ring-2 ring-surface-2 dark:ring-[#1e1f22]"
    >
      {text}
    </span>
  );
}

function RailLink({
  label,
  to,
  icon,
  badge = 0,
}: {
  label: string;
  to: string;
  icon: ReactNode;
  badge?: number;
}) {
  const { t } = useTranslation("app");
  return (
    <NavLink
      to={to}
      title={label}
      aria-label={badge > 0 ? t("nav.with_count", { label, count: badge }) : label}
      className={({ isActive }) =>
        `${squareClass} focus-visible:ring-accent/50 ${
          isActive
            ? "bg-accent text-accent-fg shadow-[0_8px_22px_rgba(88,101,242,0.34)]"
            : "text-fg-muted hover:rounded-2xl hover:bg-surface-3/80 hover:text-fg dark:hover:bg-[#313338]"
        }`
      }
    >
      {({ isActive }) => (
        <>
          {isActive ? (
            <span
              aria-hidden="true"
              className="absolute -left-[15px] top-1/2 h-7 w-1 -translate-y-1/2 rounded-r-full bg-fg"
            />
          ) : null}
          <span className="h-5 w-5">{icon}</span>
          <RailBadge count={badge} />
        </>
      )}
    </NavLink>
  );
}

function RailButton({
  label,
  onClick,
  icon,
  tone = "default",
}: {
  label: string;
  onClick: () => void;
  icon: ReactNode;
  tone?: "default" | "danger";
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className={`${squareClass} text-fg-muted ${
        tone === "danger"
          ? "hover:bg-rose-500/10 hover:text-rose-300 focus-visible:ring-rose-400/50"
          : "hover:rounded-2xl hover:bg-surface-3/80 hover:text-fg focus-visible:ring-accent/50 dark:hover:bg-[#313338]"
      }`}
    >
      <span className="h-5 w-5">{icon}</span>
    </button>
  );
}

/** The narrow rail of the signed-in frame: logo, page links with their badges, theme and sign-out. */
export function NavRail() {
  const { t } = useTranslation("app");
  const { profile, signOut } = useAuth();
  const { totalUnread } = useConversationsContext();
  const { incomingCount } = useFriendshipsContext();
  const { theme, toggle } = useTheme();
  const icon = "h-5 w-5";
  return (
    <aside
      aria-label={t("nav.primary")}
      className="shell-rail flex h-screen w-[72px] shrink-0 flex-col items-center border-r border-line bg-surface-2 py-3"
    >
      <div
        title={t("nav.logo")}
        className="flex h-12 w-12 items-center justify-center rounded-2xl bg-accent text-accent-fg shadow-[0_10px_26px_rgba(88,101,242,0.32)]"
      >
        <Logo className="h-10 w-10" />
      </div>
      <div className="my-3 h-0.5 w-8 bg-line" />
      <nav className="flex flex-col items-center gap-2.5">
        <RailLink
          label={t("nav.chats")}
          to="/chats"
          icon={<IconChat className={icon} />}
          badge={totalUnread}
        />
        <RailLink
          label={t("nav.friends")}
          to="/friends"
          icon={<IconUsers className={icon} />}
          badge={incomingCount}
        />
        {profile?.isAdmin ? (
          <RailLink label={t("nav.admin")} to="/admin" icon={<IconShieldCheck className={icon} />} />
        ) : null}
      </nav>
      <div className="flex-1" />
      <div className="flex flex-col items-center gap-2.5">
        <RailLink label={t("nav.settings")} to="/settings" icon={<IconGear className={icon} />} />
        <RailButton
          label={theme === "dark" ? t("theme.light") : t("theme.dark")}
          onClick={toggle}
          icon={theme === "dark" ? <IconSun className={icon} /> : <IconMoon className={icon} />}
        />
        <RailButton
          label={t("sidebar.sign_out")}
          tone="danger"
          onClick={() => void signOut().catch((err: unknown) => console.error("sign-out failed", err))}
          icon={<IconSignOut className={icon} />}
        />
      </div>
    </aside>
  );
}
