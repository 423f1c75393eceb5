// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { textWidth } from '../../../page/views/textWidth';

/** A canvas whose pen measures each character at the font's size, and counts what it measured. */
const measured: string[] = [];
let facesStatus: FontFaceSetLoadStatus = 'loaded';

beforeAll(() => {
  let font = '';
  const pen = {
    get font() {
      return font;
    },
    set font(value: string) {
      font = value;
    },
    measureText(text: string) {
      measured.push(`${font}|${text}`);
      return {
        width: text.length * parseFloat(font.split(' ').find((part) => part.endsWith('px')) ?? '0'),
      };
    },
  };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(
    pen as unknown as CanvasRenderingContext2D,
  );
  Object.defineProperty(document, 'fonts', {
    configurable: true,
    value: {
      get status() {
        return facesStatus;
      },
    },
  });
});

beforeEach(() => {
  measured.length = 0;
  facesStatus = 'loaded';
});

describe('label widths', () => {
  it('measures each text once per font, and keeps each font’s widths while another is used', () => {
    const chart = 'normal 400 11px Inter';
    const card = 'normal 600 22px Inter';
    expect(textWidth('lun. 14', chart)).toBe(77);
    expect(textWidth('lun. 14', card)).toBe(154);
    expect(textWidth('lun. 14', chart)).toBe(77);
    expect(textWidth('mar. 15', card)).toBe(154);
    expect(textWidth('lun. 14', card)).toBe(154);
    expect(measured).toEqual([`${chart}|lun. 14`, `${card}|lun. 14`, `${card}|mar. 15`]);
  });

  it('measures again once the faces have loaded: a width taken meanwhile is the fallback’s', () => {
    const font = 'normal 700 12px Anton';
    facesStatus = 'loading';
    textWidth('1.25', font);
    textWidth('1.25', font);
    facesStatus = 'loaded';
    textWidth('1.25', font);
    textWidth('1.25', font);
    expect(measured).toEqual([`${font}|1.25`, `${font}|1.25`, `${font}|1.25`]);
  });
});
