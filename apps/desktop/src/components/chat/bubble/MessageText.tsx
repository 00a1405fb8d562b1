import { splitMentions } from "../../../lib/messages/mentions";
import { Revealed } from "../../ui/Revealed";

/**
 * Message text with "@handle" mentions drawn as chips; line breaks kept, hidden characters shown
 * as marks, and a word too long for the bubble broken anywhere.
 */
export function MessageText({ text, mine }: { text: string; mine: boolean }) {
  return (
    <p className="whitespace-pre-wrap [overflow-wrap:anywhere]">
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
          <Revealed key={index} text={segment.text} />
        ),
      )}
    </p>
  );
}
