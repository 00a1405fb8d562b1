import { splitMentions } from "../../../lib/messages/mentions";

/** Message text with "@handle" mentions drawn as chips; line breaks kept. */
export function MessageText({ text, mine }: { text: string; mine: boolean }) {
  return (
    <p className="whitespace-pre-wrap break-words">
      {splitMentions(text).map((segment, index) =>
        segment.mention ? (
          <span
            key={index}
            data-mention=""
            className={`rounded px-1 font-medium ${mine ? "bg-white/20" : "bg-accent/15 text-accent"}`}
          >
            {segment.text}
          </span>
        ) : (
          segment.text
        ),
      )}
    </p>
  );
}
