import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  canSubmitPoll,
  pollAnswerMaxLength,
  pollMaxOptions,
  pollMinOptions,
  pollQuestionMaxLength,
} from "../../lib/messages/polls";
import { IconAlert, IconChart, IconPlus, IconTrash } from "../ui/icons";
import { Modal } from "../ui/Modal";
import { Spinner } from "../ui/Spinner";

export interface PollDialogProps {
  open: boolean;
  sending: boolean;
  error: string | null;
  onClose: () => void;
  onSubmit: (question: string, answers: string[], multiple: boolean) => void;
}

const fresh = () => ["", ""];

/** Composes a poll: a question, two to ten answers, and whether voters may pick several. */
export function PollDialog({ open, sending, error, onClose, onSubmit }: PollDialogProps) {
  const { t } = useTranslation(["app", "common"]);
  const [question, setQuestion] = useState("");
  const [answers, setAnswers] = useState<string[]>(fresh);
  const [multiple, setMultiple] = useState(false);
  const questionRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    setQuestion("");
    setAnswers(fresh());
    setMultiple(false);
    questionRef.current?.focus();
  }, [open]);

  const canSubmit = !sending && canSubmitPoll(question, answers);
  const field =
    "w-full rounded-lg border border-line bg-surface-2 px-3 py-2 text-sm text-fg placeholder:text-fg-muted focus:border-accent focus:outline-none";

  return (
    <Modal open={open} title={t("app:composer.poll")} onClose={onClose}>
      <form
        className="flex flex-col gap-3"
        onSubmit={(event) => {
          event.preventDefault();
          if (canSubmit) onSubmit(question, answers, multiple);
        }}
      >
        <label className="flex flex-col gap-1 text-sm font-medium">
          {t("app:composer.poll_question")}
          <input
            ref={questionRef}
            value={question}
            maxLength={pollQuestionMaxLength}
            placeholder={t("app:composer.poll_question_placeholder")}
            onChange={(event) => setQuestion(event.target.value)}
            className={field}
          />
        </label>
        <div className="flex items-center justify-between">
          <span className="text-sm font-medium">{t("app:composer.poll_answers")}</span>
          <button
            type="button"
            aria-label={t("app:composer.poll_add_answer")}
            title={t("app:composer.poll_add_answer")}
            disabled={answers.length >= pollMaxOptions}
            onClick={() => setAnswers((list) => [...list, ""])}
            className="flex h-7 w-7 items-center justify-center rounded-md text-fg-muted hover:bg-surface-3 hover:text-fg disabled:opacity-40"
          >
            <IconPlus className="h-4 w-4" />
          </button>
        </div>
        {answers.map((answer, index) => (
          <div key={index} className="flex items-center gap-2">
            <span className="w-5 text-right text-xs tabular-nums text-fg-muted">{index + 1}</span>
            <input
              value={answer}
              maxLength={pollAnswerMaxLength}
              placeholder={t("app:composer.poll_answer", { number: index + 1 })}
              aria-label={t("app:composer.poll_answer", { number: index + 1 })}
              onChange={(event) => {
                const value = event.target.value;
                setAnswers((list) => list.map((a, i) => (i === index ? value : a)));
              }}
              className={field}
            />
            <button
              type="button"
              aria-label={t("app:composer.poll_remove_answer")}
              title={t("app:composer.poll_remove_answer")}
              disabled={answers.length <= pollMinOptions}
              onClick={() => setAnswers((list) => list.filter((_, i) => i !== index))}
              className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-fg-muted hover:bg-surface-3 hover:text-fg disabled:opacity-40"
            >
              <IconTrash className="h-4 w-4" />
            </button>
          </div>
        ))}
        <label className="flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            checked={multiple}
            onChange={(event) => setMultiple(event.target.checked)}
            className="h-4 w-4 accent-accent"
          />
          {t("app:poll_multi.allow_multiple")}
        </label>
        {error ? (
          <div
            role="alert"
            className="flex items-center gap-2 rounded-lg bg-red-500/10 px-3 py-2 text-sm text-red-600 dark:text-red-400"
          >
            <IconAlert className="h-4 w-4 shrink-0" />
            <span>{error}</span>
          </div>
        ) : null}
        <div className="flex justify-end gap-2">
          <button
            type="button"
            onClick={onClose}
            className="rounded-lg px-3 py-2 text-sm text-fg-muted hover:bg-surface-3 hover:text-fg"
          >
            {t("common:cancel")}
          </button>
          <button
            type="submit"
            disabled={!canSubmit}
            className="flex items-center gap-2 rounded-lg bg-accent px-3 py-2 text-sm font-semibold text-accent-fg hover:bg-accent/90 disabled:opacity-40"
          >
            {sending ? <Spinner className="h-4 w-4" /> : <IconChart className="h-4 w-4" />}
            {t("app:composer.send")}
          </button>
        </div>
      </form>
    </Modal>
  );
}
