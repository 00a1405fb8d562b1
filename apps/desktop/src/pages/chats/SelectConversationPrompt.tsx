import { useTranslation } from "react-i18next";
import { IconChat } from "../../components/ui/icons";

export function SelectConversationPrompt() {
  const { t } = useTranslation(["app", "common", "errors"]);
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 p-8 text-center">
      <IconChat className="h-10 w-10 text-fg-muted" />
      <h2 className="font-display text-xl font-semibold text-fg">{t("app:chats.select_prompt")}</h2>
      <p className="text-sm text-fg-muted">{t("app:chats.select_subtitle")}</p>
    </div>
  );
}
