import { useRef, type ChangeEvent, type CompositionEvent } from "react";

type TextField = HTMLInputElement | HTMLTextAreaElement;

/** A field's text after an edit, and where its caret then stands. */
export interface Edited {
  value: string;
  caret: number;
}

/**
 * The canonical form of `raw`, the field's text just after an edit, with the
 * caret at `caret`; `before` is the canonical text the edit started from.
 */
export type Canonical = (raw: string, caret: number, before: string) => Edited;

/**
 * Handlers for a field that only ever shows the canonical form of what was
 * typed. The runtime draws nothing when the state stays the same (a symbol
 * past the last one, a key past a limit), and then never puts the old text
 * back into the field: so the field is set here, the caret where the person
 * typed. While an input method composes, the text is taken as it stands and
 * made canonical once the composition ends: rewriting it midway would break
 * the composition.
 */
export function useCanonicalField(value: string, canonical: Canonical, commit: (value: string) => void) {
  const shown = useRef(value);
  shown.current = value;
  // The text when the composition began; none while nothing is composed.
  const composedOver = useRef<string | null>(null);

  const settle = (field: TextField) => {
    const before = composedOver.current ?? shown.current;
    composedOver.current = null;
    const next = canonical(field.value, field.selectionEnd ?? field.value.length, before);
    if (field.value !== next.value) {
      field.value = next.value;
      if (field.ownerDocument.activeElement === field) field.setSelectionRange(next.caret, next.caret);
    }
    commit(next.value);
  };

  return {
    onChange: (event: ChangeEvent<TextField>) => {
      if ((event.nativeEvent as InputEvent).isComposing) commit(event.currentTarget.value);
      else settle(event.currentTarget);
    },
    onCompositionStart: (event: CompositionEvent<TextField>) => {
      composedOver.current ??= event.currentTarget.value;
    },
    onCompositionEnd: (event: CompositionEvent<TextField>) => settle(event.currentTarget),
  };
}
