import { describe, expect, it } from 'vitest';
import * as format from '../../../page/views/format';

const NNBSP = '\u202f';

describe('dashboard number formats', () => {
  it.each([
    [0, 2, '0.00'],
    [1.5, 2, '1.50'],
    [16 / 19, 2, '0.84'],
    [123.6, 0, '124'],
    [1234.5, 1, '1234.5'],
    [-0.001, 2, '0.00'],
  ])('fixed(%s, %s) is %s', (value, digits, text) => {
    expect(format.fixed(value, digits)).toBe(text);
  });

  it.each([
    [0, '0'],
    [999, '999'],
    [1000, `1${NNBSP}000`],
    [1234567, `1${NNBSP}234${NNBSP}567`],
  ])('count(%s) is grouped the French way: %s', (value, text) => {
    expect(format.count(value)).toBe(text);
  });

  it.each([
    [0, '0 min'],
    [45, '45 min'],
    [59, '59 min'],
    [60, '1h 0m'],
    [61, '1h 1m'],
    [125, '2h 5m'],
    [1500, '25h 0m'],
    [125.3, '2h 5m'],
  ])('playTime(%s) is %s', (minutes, text) => {
    expect(format.playTime(minutes)).toBe(text);
  });

  // Both stand a dash in for a figure the answer did not give.
  it.each([
    { name: 'placement', value: 0, text: '#—' },
    { name: 'placement', value: undefined, text: '#—' },
    { name: 'placement', value: 12.34, text: '#12.3' },
    { name: 'damage', value: 0, text: '—' },
    { name: 'damage', value: undefined, text: '—' },
    { name: 'damage', value: 123.6, text: '124' },
  ] as const)('$name($value) is $text', ({ name, value, text }) => {
    expect(format[name](value)).toBe(text);
  });

  it.each([
    [30, 0, '0'],
    [0, 0, '0'],
    [30, 12, '2.5'],
    [10, 3, '3.3'],
  ])('killsPerMatch(%s kills, %s matches) is %s', (kills, matches, text) => {
    expect(format.killsPerMatch(kills, matches)).toBe(text);
  });

  it.each([
    [undefined, 'Mode non classé'],
    ['', 'Mode non classé'],
    ['Platine II', 'Platine II'],
  ])('rankText(%j) is %s', (rank, text) => {
    expect(format.rankText(rank)).toBe(text);
  });

  it('writes the last update with the French medium date and short time, local time', () => {
    process.env.TZ = 'Europe/Paris';
    expect(format.lastUpdateText('2026-12-15T09:05:00.000Z')).toBe(
      'Dernière mise à jour · 15 déc. 2026, 10:05',
    );
    expect(format.lastUpdateText(undefined)).toBe(
      'Ajoutez un compte Epic Games puis lancez votre premier relevé.',
    );
  });
});
