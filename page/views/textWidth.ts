import { useSyncExternalStore } from 'react';

/**
 * Widths of short texts in a given font, for laying labels out before they are drawn: a canvas
 * measures without laying out the document. Day labels repeat from one drawing to the next, so
 * each is measured once per font; not while faces are still loading, as the width would be the
 * fallback face's.
 */
let context: CanvasRenderingContext2D | null | undefined;
const known = new Map<string, number>();
let knownFont = '';
const MAX_KNOWN = 4096;

function canvas(): CanvasRenderingContext2D | null {
  context ??= document.createElement('canvas').getContext('2d');
  return context;
}

function facesLoaded(): boolean {
  return document.fonts?.status !== 'loading';
}

export function textWidth(text: string, font: string): number {
  if (font !== knownFont || known.size >= MAX_KNOWN) {
    known.clear();
    knownFont = font;
  }
  const stored = known.get(text);
  if (stored !== undefined) return stored;
  const pen = canvas();
  if (pen === null) return text.length * (parseFloat(font) || 16) * 0.6;
  pen.font = font;
  const width = pen.measureText(text).width;
  if (facesLoaded()) known.set(text, width);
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
