/**
 * A random version-4 UUID, lower-case with hyphens. `crypto.randomUUID` exists only in secure
 * contexts; the page served by the host from its own scheme may not be one, so the same form is
 * built from `getRandomValues`, which every context has.
 */
export function randomId(): string {
  const source = globalThis.crypto;
  if (typeof source.randomUUID === 'function') {
    try {
      return source.randomUUID();
    } catch {
      // Refused outside a secure context: fall through to the byte-wise form.
    }
  }
  const bytes = source.getRandomValues(new Uint8Array(16));
  bytes[6] = ((bytes[6] as number) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] as number) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
