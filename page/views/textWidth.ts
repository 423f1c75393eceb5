import { useSyncExternalStore } from 'react';

/**
 * Widths of short texts in a given font, for laying labels out before they are drawn: a canvas
 * measures without laying out the document. Day labels repeat from one drawing to the next, so
 * each is measured once per font, and each font keeps its own widths: the charts and the share
 * card, drawn in different faces, do not measure each other's labels again. Not while faces are
 * still loading, as the width would be the fallback face's.
 */
let context: CanvasRenderingContext2D | null | undefined;
/** The font last set on the canvas: setting it parses it again, every time. */
let penFont = '';
const knownByFont = new Map<string, Map<string, number>>();
let knownCount = 0;
const MAX_KNOWN = 4096;

function canvas(): CanvasRenderingContext2D | null {
  context ??= document.createElement('canvas').getContext('2d');
  return context;
}

function facesLoaded(): boolean {
  return document.fonts?.status !== 'loading';
}

function knownWidths(font: string): Map<string, number> {
  // Labels are few and repeat; past the bound something else is being measured, and starting
  // over keeps the memory bounded.
  if (knownCount >= MAX_KNOWN) {
    knownByFont.clear();
    knownCount = 0;
  }
  let known = knownByFont.get(font);
  if (known === undefined) {
    known = new Map();
    knownByFont.set(font, known);
  }
  return known;
}

export function textWidth(text: string, font: string): number {
  const known = knownWidths(font);
  const stored = known.get(text);
  if (stored !== undefined) return stored;
  const pen = canvas();
  if (pen === null) return text.length * (parseFloat(font) || 16) * 0.6;
  if (penFont !== font) {
    pen.font = font;
    penFont = font;
  }
  const width = pen.measureText(text).width;
  if (facesLoaded()) {
    known.set(text, width);
    knownCount += 1;
  }
  return width;
}

function onFacesLoaded(notify: () => void): () => void {
  const faces = document.fonts;
  if (!faces) return () => {};
  faces.addEventListener('loadingdone', notify);
  return () => faces.removeEventListener('loadingdone', notify);
}

/** Whether the faces in use are loaded; a change asks for the labels to be measured again. */
export function useFacesLoaded(): boolean {
  return useSyncExternalStore(onFacesLoaded, facesLoaded, () => true);
}
