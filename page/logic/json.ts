/** Reading helpers for JSON values of unknown shape, as the backend or local storage hand them. */

/** A JSON object or list: anything with members (a list's members are its positions). */
export type Container = Record<string, unknown> | unknown[];

export function isContainer(value: unknown): value is Container {
  return typeof value === 'object' && value !== null;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return isContainer(value) && !Array.isArray(value);
}

/** Null, false, 0, '' and a missing member count as absent; everything else is present. */
export function isPresent(value: unknown): boolean {
  if (value === null || value === undefined || value === false) return false;
  if (typeof value === 'number') return value !== 0;
  if (typeof value === 'string') return value !== '';
  return true;
}

/** The member of that exact name, own members only, so `constructor` and friends stay unseen. */
export function memberOf(value: unknown, name: string): unknown {
  if (!isContainer(value) || !Object.hasOwn(value, name)) return undefined;
  return (value as Record<string, unknown>)[name];
}

export function hasMember(value: unknown, name: string): boolean {
  return isContainer(value) && Object.hasOwn(value, name);
}

const ARRAY_INDEX = /^(?:0|[1-9][0-9]*)$/;

function compareIndexNames(a: string, b: string): number {
  // Without leading zeros a longer decimal is always the larger number, even past 2^53.
  if (a.length !== b.length) return a.length - b.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * Member names in visiting order: array-index names first in ascending numeric order, then the
 * others as the answer listed them. The engine already puts indices below 2^32 - 1 in front;
 * larger ones sit among the other names and must be sorted in.
 */
export function memberNames(value: Container): string[] {
  const names = Object.keys(value);
  if (Array.isArray(value) || !names.some(isIndexName)) return names;
  const indices = names.filter(isIndexName).sort(compareIndexNames);
  return indices.concat(names.filter((name) => !isIndexName(name)));
}

function isIndexName(name: string): boolean {
  const code = name.charCodeAt(0);
  return code >= 48 && code <= 57 && ARRAY_INDEX.test(name);
}

/**
 * A number as it may be stored and shown: an overflowed sum or quotient becomes 0, and so does
 * -0, which a French number format would print as "-0".
 */
export function finite(value: number): number {
  return Number.isFinite(value) ? value + 0 : 0;
}

/** Structural equality of two JSON values; the order of object members does not matter. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!isContainer(a) || !isContainer(b)) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const aNames = Object.keys(a);
  const bNames = Object.keys(b);
  if (aNames.length !== bNames.length) return false;
  for (const name of aNames) {
    if (!Object.hasOwn(b, name)) return false;
    if (!sameJson(memberOf(a, name), memberOf(b, name))) return false;
  }
  return true;
}

/**
 * The deepest nesting of lists and objects a text from outside may have: the host's own reader
 * stops at the same depth. Deeper values parse, but writing them back runs out of stack, and the
 * store could then never be saved again.
 */
export const MAX_JSON_DEPTH = 127;

/** Whether the JSON text nests no deeper than `limit`; one pass, no parsing. */
export function nestsWithin(text: string, limit: number = MAX_JSON_DEPTH): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (inString) {
      if (code === 0x5c) i++;
      else if (code === 0x22) inString = false;
    } else if (code === 0x22) {
      inString = true;
    } else if (code === 0x7b || code === 0x5b) {
      if (++depth > limit) return false;
    } else if (code === 0x7d || code === 0x5d) {
      depth--;
    }
  }
  return true;
}
