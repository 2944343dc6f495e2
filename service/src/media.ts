import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

export type ImageKind = { mime: string; ext: string };

/** Recognises an image by its first bytes; the client's name and type are not trusted. */
export function sniffImage(head: Buffer): ImageKind | null {
  const at = (offset: number, bytes: number[]) => bytes.every((b, i) => head[offset + i] === b);
  if (at(0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return { mime: 'image/png', ext: 'png' };
  if (at(0, [0xff, 0xd8, 0xff])) return { mime: 'image/jpeg', ext: 'jpg' };
  const ascii = (from: number, to: number) => head.subarray(from, to).toString('latin1');
  if (ascii(0, 6) === 'GIF87a' || ascii(0, 6) === 'GIF89a') return { mime: 'image/gif', ext: 'gif' };
  if (ascii(0, 4) === 'RIFF' && ascii(8, 12) === 'WEBP') return { mime: 'image/webp', ext: 'webp' };
  return null;
}

let cachedFont: string | null = null;

/** A font that covers Chinese text, for the caption. */
export function captionFont(configured: string): string {
  if (configured) return configured;
  if (cachedFont !== null) return cachedFont;
  let found = '';
  try {
    found = execFileSync('fc-match', ['-f', '%{file}', 'Noto Sans CJK SC:bold'], { encoding: 'utf8', timeout: 5000 }).trim();
  } catch {
    // fc-match missing: fall back to the Debian path below.
  }
  cachedFont = found || '/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc';
  return cachedFont;
}

const TOOL_TIMEOUT_MS = 120_000;

export class MediaError extends Error {}

/** Runs a tool without a shell; every argument is passed as is. */
export function run(tool: string, args: string[], signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, args, { stdio: ['ignore', 'ignore', 'pipe'], signal, timeout: TOOL_TIMEOUT_MS });
    let stderr = '';
    child.stderr.on('data', (chunk: Buffer) => {
      if (stderr.length < 4000) stderr += chunk.toString('utf8');
    });
    child.on('error', (err) => reject(new MediaError(`${tool}: ${err.message}`)));
    child.on('close', (code, sig) => {
      if (code === 0) resolve();
      else reject(new MediaError(`${tool} failed (${sig ?? code}): ${stderr.trim().split('\n').slice(-3).join(' ')}`));
    });
  });
}

/** Width of a character on the caption, in units of one Chinese character. */
function charWidth(ch: string): number {
  return /[\u0000-\u024f]/.test(ch) ? 0.6 : 1;
}

const widthOf = (text: string) => [...text].reduce((w, ch) => w + charWidth(ch), 0);

/**
 * Breaks the caption into at most `maxLines` lines of about `width` units:
 * Latin words stay whole, Chinese text may break between any two characters.
 */
export function wrapCaption(text: string, width = 14, maxLines = 4): string {
  const tokens = text.replace(/\s+/g, ' ').trim().match(/[\u0021-\u024f]+\s?|\s|[^\s]/gu) ?? [];
  const lines: string[] = [];
  let line = '';
  for (const token of tokens) {
    if (line !== '' && widthOf(line + token.trimEnd()) > width) {
      lines.push(line.trimEnd());
      line = '';
    }
    if (line === '' && token === ' ') continue;
    // A single word wider than a line is cut where it overflows.
    let rest = token;
    while (line === '' && widthOf(rest.trimEnd()) > width) {
      let cut = '';
      for (const ch of rest) {
        if (widthOf(cut + ch) > width) break;
        cut += ch;
      }
      lines.push(cut);
      rest = rest.slice(cut.length);
    }
    line += rest;
  }
  if (line.trim() !== '') lines.push(line.trimEnd());
  if (lines.length > maxLines) {
    lines.length = maxLines;
    lines[maxLines - 1] = [...(lines[maxLines - 1] ?? '')].slice(0, -1).join('').trimEnd() + '…';
  }
  return lines.join('\n');
}

const TINTS = ['0xF6E1D6', '0xE3EEF6', '0xE8F3E4', '0xF4E8F6', '0xF7F0DA', '0xE6E9F7'];

export function tintFor(seed: string): string {
  let h = 0;
  for (const ch of seed) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  return TINTS[h % TINTS.length] ?? TINTS[0]!;
}

async function withTemp<T>(fn: (dir: string) => Promise<T>): Promise<T> {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tavrilon-media-'));
  try {
    return await fn(dir);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

export const FRAME_WIDTH = 720;
export const FRAME_HEIGHT = 1280;

/** A 9:16 PNG: the product photo on a tinted background, the hook as caption. */
export function makeFirstFrame(opts: {
  productImage: string;
  hook: string;
  tint: string;
  font: string;
  out: string;
  signal?: AbortSignal;
}): Promise<void> {
  return withTemp(async (dir) => {
    const captionFile = path.join(dir, 'caption.txt');
    await writeFile(captionFile, wrapCaption(opts.hook), 'utf8');
    const filter = [
      `[0:v]scale=600:800:force_original_aspect_ratio=decrease,pad=iw+24:ih+24:12:12:white[p]`,
      `[1:v][p]overlay=x=(W-w)/2:y=(980-h)/2+20:format=auto,` +
        `drawtext=fontfile=${filterPath(opts.font)}:textfile=${filterPath(captionFile)}:expansion=none:` +
        `fontsize=44:fontcolor=0x3A2A25:line_spacing=12:x=(w-text_w)/2:y=1010,format=rgb24[out]`,
    ].join(';');
    await run('ffmpeg', [
      '-nostdin', '-y', '-v', 'error',
      '-i', opts.productImage,
      '-f', 'lavfi', '-i', `color=c=${opts.tint}:s=${FRAME_WIDTH}x${FRAME_HEIGHT}`,
      '-filter_complex', filter, '-map', '[out]',
      '-frames:v', '1', '-f', 'image2', '-c:v', 'png', opts.out,
    ], opts.signal);
  });
}

/** A small JPEG still for the works list. */
export function makeThumbnail(frame: string, out: string, signal?: AbortSignal): Promise<void> {
  return run('ffmpeg', [
    '-nostdin', '-y', '-v', 'error', '-i', frame,
    '-vf', 'scale=360:640', '-frames:v', '1', '-q:v', '4', '-f', 'image2', '-c:v', 'mjpeg', out,
  ], signal);
}

/** An H.264/AAC MP4: a slow zoom into the first frame, the hook spoken when `speak` is set. */
export function makeVideo(opts: {
  frame: string;
  hook: string;
  language: 'zh' | 'en';
  gender: 'female' | 'male';
  speak: boolean;
  seconds: number;
  out: string;
  signal?: AbortSignal;
}): Promise<void> {
  return withTemp(async (dir) => {
    const fps = 25;
    const frames = Math.max(1, Math.round(opts.seconds * fps));
    let audioInput: string[];
    if (opts.speak) {
      const textFile = path.join(dir, 'hook.txt');
      const wav = path.join(dir, 'hook.wav');
      await writeFile(textFile, opts.hook, 'utf8');
      const voice = (opts.language === 'zh' ? 'cmn' : 'en-us') + (opts.gender === 'female' ? '+f3' : '+m3');
      await run('espeak-ng', ['-v', voice, '-s', '150', '-w', wav, '-f', textFile], opts.signal);
      audioInput = ['-i', wav];
    } else {
      audioInput = ['-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=mono'];
    }
    const zoom = `zoompan=z='1+0.15*on/${frames}':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=${FRAME_WIDTH}x${FRAME_HEIGHT}:fps=${fps}`;
    await run('ffmpeg', [
      '-nostdin', '-y', '-v', 'error',
      '-loop', '1', '-framerate', String(fps), '-i', opts.frame,
      ...audioInput,
      '-filter_complex', `[0:v]scale=1080:1920,${zoom},format=yuv420p[v];[1:a]apad[a]`,
      '-map', '[v]', '-map', '[a]', '-t', String(opts.seconds),
      '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '26', '-profile:v', 'high',
      '-c:a', 'aac', '-b:a', '96k', '-ar', '44100',
      '-movflags', '+faststart', '-f', 'mp4', opts.out,
    ], opts.signal);
  });
}

/** Paths inside a filter graph: escape the characters the graph parser treats specially. */
function filterPath(p: string): string {
  return p.replace(/\\/g, '\\\\').replace(/:/g, '\\:').replace(/'/g, "\\'").replace(/([,;\[\]])/g, '\\$1');
}
