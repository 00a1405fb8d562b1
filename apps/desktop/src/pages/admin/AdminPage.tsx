import { useTranslation } from "react-i18next";
import { PlaceholderPage } from "../PlaceholderPage";

export function AdminPage() {
  const { t } = useTranslation("app");
  return <PlaceholderPage title={t("admin.title")} />;
}
