// What one message may hold. The composer, the poll dialog and the attachment picker keep to
// these when sending, and a receiver reads no more of a message than they allow, whatever a
// peer put in it.

/** Characters (UTF-16 units) of a message's text. */
export const messageTextMaxChars = 10_000;
/** Characters of a whole payload: the text in its JSON form with four attachments fits. */
export const payloadMaxChars = 65_536;
/** Nesting of a JSON payload; the known forms need three levels. */
export const payloadMaxDepth = 8;

export const attachmentsPerMessage = 4;
/** Bytes of one attachment's file. */
export const attachmentMaxBytes = 10_485_760;

export const pollQuestionMaxLength = 140;
export const pollAnswerMaxLength = 80;
export const pollMinOptions = 2;
export const pollMaxOptions = 10;
