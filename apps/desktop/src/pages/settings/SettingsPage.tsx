import { useTranslation } from "react-i18next";
import { PlaceholderPage } from "../PlaceholderPage";

export function SettingsPage() {
  const { t } = useTranslation("app");
  return <PlaceholderPage title={t("settings.title")} />;
}
