import { useTranslation } from "react-i18next";
import { PlaceholderPage } from "../PlaceholderPage";

export function SelectConversationPrompt() {
  const { t } = useTranslation("app");
  return <PlaceholderPage title={t("chats.select_prompt")} />;
}
