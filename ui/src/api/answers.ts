import { checkAnswer, type AnswerSchema } from "@contract";
import { InterfaceError } from "./errorText.ts";

/** A success answer that lacks what the interface reads, or has it in another type. */
export class MalformedAnswer extends InterfaceError {
  override name = "MalformedAnswer";
  constructor(readonly problem: string) {
    super("服务端返回的数据格式有误");
  }
}

/**
 * Checks an answer where it arrives; a malformed one fails like a refused
 * request, so the caller shows its error line instead of reading holes.
 */
export function checked<T>(schema: AnswerSchema<T>): (answer: unknown) => T {
  return (answer) => {
    const result = checkAnswer(schema, answer);
    if (result.ok) return result.value;
    console.warn("The service's answer does not have the expected form:", result.problem);
    throw new MalformedAnswer(result.problem);
  };
}
