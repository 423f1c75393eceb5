/**
 * The picture to share: the dashboard's header, its four stat cards and its K/D curve, drawn on
 * a 1200×630 canvas (the size link previews use) in the app's theme and bundled faces. It holds
 * nothing the dashboard does not show at that moment.
 */
import type { ChartPoint, StatLine } from '../logic/types';
import { drawnPoints, monotoneCurve, placeOf, valueAxisOf, type Plot } from './chartGeometry';
import { count, fixed, killsPerMatch, playTime } from './format';

export const CARD_WIDTH = 1200;
export const CARD_HEIGHT = 630;

export interface CardFigure {
  label: string;
  value: string;
  detail: string;
  accent: string;
}

export interface ShareCardContent {
  name: string;
  modeLabel: string;
  periodLabel: string;
  figures: CardFigure[];
  points: readonly ChartPoint[];
}

/** The stat cards' texts and accents, exactly as the dashboard writes them. */
export function cardFigures(line: StatLine): CardFigure[] {
  return [
    {
      label: 'K/D RATIO',
      value: fixed(line.kd, 2),
      detail: 'Éliminations / morts',
      accent: '#00d4ff',
    },
    {
      label: 'VICTOIRES',
      value: count(line.wins),
      detail: `${fixed(line.winRate, 1)}% de win rate`,
      accent: '#ffd700',
    },
    {
      label: 'ÉLIMINATIONS',
      value: count(line.kills),
      detail: `${killsPerMatch(line.kills, line.matches)} par partie`,
      accent: '#ff007f',
    },
    {
      label: 'TEMPS DE JEU',
      value: playTime(line.minutesPlayed),
      detail: `${count(line.matches)} parties jouées`,
      accent: '#00ff88',
    },
  ];
}

/** "velkor-brakko-2026-12-15.png": the name kept to letters, digits and dashes. */
export function cardFileName(name: string, now: number): string {
  const plain = name
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40);
  const day = new Date(now);
  const two = (n: number) => String(n).padStart(2, '0');
  const date = `${day.getFullYear()}-${two(day.getMonth() + 1)}-${two(day.getDate())}`;
  return `velkor-${plain || 'profil'}-${date}.png`;
}

const DISPLAY = (size: number) => `${size}px Anton, sans-serif`;
const TEXT = (weight: number, size: number) => `${weight} ${size}px Inter, Arial, sans-serif`;
const MARGIN = 56;
const GAP = 16;

/** The faces the card is drawn in, loaded before the first letter is drawn. */
export async function loadCardFaces(): Promise<void> {
  const faces = document.fonts;
  if (!faces) return;
  await Promise.all([
    faces.load(DISPLAY(64), 'VELKOR 0123456789'),
    faces.load(TEXT(800, 14), 'ÉLIMINATIONS'),
    faces.load(TEXT(700, 22), 'Vue globale · Total'),
  ]).catch(() => undefined);
}

/** The text cut with an ellipsis to fit the width. */
function fitted(pen: CanvasRenderingContext2D, text: string, width: number): string {
  if (pen.measureText(text).width <= width) return text;
  let kept = text;
  while (kept.length > 0 && pen.measureText(`${kept}…`).width > width) kept = kept.slice(0, -1);
  return `${kept}…`;
}

function panel(pen: CanvasRenderingContext2D, x: number, y: number, w: number, h: number): void {
  pen.fillStyle = '#17203d';
  pen.fillRect(x, y, w, h);
  pen.strokeStyle = '#40547f';
  pen.lineWidth = 1;
  pen.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
}

function drawHeader(pen: CanvasRenderingContext2D, content: ShareCardContent): void {
  pen.textBaseline = 'alphabetic';
  pen.font = DISPLAY(34);
  pen.fillStyle = '#ffffff';
  pen.fillText('VEL', MARGIN, 88);
  pen.fillStyle = '#f8c630';
  pen.fillText('KOR', MARGIN + pen.measureText('VEL').width, 88);
  pen.font = TEXT(800, 14);
  pen.fillStyle = '#9ca8c6';
  pen.textAlign = 'right';
  pen.fillText('TABLEAU DE BORD', CARD_WIDTH - MARGIN, 82);
  pen.textAlign = 'left';
  pen.font = DISPLAY(64);
  pen.fillStyle = '#ffffff';
  pen.fillText(fitted(pen, content.name.toUpperCase(), CARD_WIDTH - 2 * MARGIN), MARGIN, 178);
  pen.font = TEXT(700, 22);
  pen.fillStyle = '#b1bdd4';
  pen.fillText(`${content.modeLabel} · ${content.periodLabel}`, MARGIN, 216);
}

function drawFigures(pen: CanvasRenderingContext2D, figures: readonly CardFigure[]): void {
  const width = (CARD_WIDTH - 2 * MARGIN - 3 * GAP) / 4;
  const top = 246;
  const height = 150;
  figures.forEach((figure, index) => {
    const x = MARGIN + index * (width + GAP);
    panel(pen, x, top, width, height);
    pen.fillStyle = figure.accent;
    pen.fillRect(x, top, width, 4);
    const inner = width - 40;
    pen.font = TEXT(800, 13);
    pen.fillStyle = '#aab5ce';
    pen.fillText(figure.label, x + 20, top + 38);
    pen.font = DISPLAY(46);
    pen.fillStyle = '#ffffff';
    pen.fillText(fitted(pen, figure.value, inner), x + 20, top + 98);
    pen.font = TEXT(600, 15);
    pen.fillStyle = '#aab5ce';
    pen.fillText(fitted(pen, figure.detail, inner), x + 20, top + 128);
  });
}

function drawCurve(pen: CanvasRenderingContext2D, points: readonly ChartPoint[]): void {
  const top = 412;
  const height = CARD_HEIGHT - MARGIN - top + 14;
  panel(pen, MARGIN, top, CARD_WIDTH - 2 * MARGIN, height);
  pen.font = DISPLAY(18);
  pen.fillStyle = '#ffffff';
  pen.fillText('K/D DANS LE TEMPS', MARGIN + 20, top + 34);
  const plot: Plot = {
    left: MARGIN + 20,
    top: top + 50,
    right: CARD_WIDTH - MARGIN - 20,
    bottom: top + height - 16,
  };
  const x = placeOf(points.length, plot);
  const { y } = valueAxisOf(points, plot);
  const drawn = drawnPoints(points, x, y, plot);
  const first = drawn[0];
  const last = drawn.at(-1);
  if (!first || !last) return;
  if (drawn.length === 1) {
    pen.fillStyle = '#00d4ff';
    pen.beginPath();
    pen.arc(first[0], first[1], 6, 0, 2 * Math.PI);
    pen.fill();
    return;
  }
  const line = monotoneCurve(drawn);
  const fill = pen.createLinearGradient(0, plot.top, 0, plot.bottom);
  fill.addColorStop(0, 'rgba(0, 212, 255, 0.5)');
  fill.addColorStop(1, 'rgba(0, 212, 255, 0)');
  pen.fillStyle = fill;
  pen.fill(new Path2D(`${line}L${last[0]},${plot.bottom}L${first[0]},${plot.bottom}Z`));
  pen.strokeStyle = '#00d4ff';
  pen.lineWidth = 4;
  pen.lineJoin = 'round';
  pen.lineCap = 'round';
  pen.stroke(new Path2D(line));
}

/** Draws the card on the canvas, which it sizes; the faces must be loaded first. */
export function drawShareCard(canvas: HTMLCanvasElement, content: ShareCardContent): void {
  canvas.width = CARD_WIDTH;
  canvas.height = CARD_HEIGHT;
  const pen = canvas.getContext('2d');
  if (!pen) return;
  pen.fillStyle = '#10172f';
  pen.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);
  pen.fillStyle = '#2e7dff';
  pen.fillRect(0, 0, CARD_WIDTH, 6);
  drawHeader(pen, content);
  drawFigures(pen, content.figures);
  drawCurve(pen, content.points);
}

/** The canvas as PNG bytes. */
export function cardPng(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(PNG_FAILED))), 'image/png');
  });
}

export const PNG_FAILED = 'L’image n’a pas pu être créée.';
