import { useTranslation } from "react-i18next";
import { PlaceholderPage } from "../PlaceholderPage";

export function FriendsPage() {
  const { t } = useTranslation("app");
  return <PlaceholderPage title={t("friends.title")} />;
}
