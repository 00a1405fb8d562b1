import { useParams } from "react-router-dom";
import { PlaceholderPage } from "../PlaceholderPage";

// The conversation view arrives with messaging.

export function ConversationPage() {
  const { id } = useParams();
  return <PlaceholderPage title={id ?? ""} />;
}
