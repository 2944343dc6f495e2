import assert from 'node:assert/strict';
import { test } from 'node:test';
import { wrapCaption } from '../src/media.ts';

test('captions wrap between Latin words and anywhere in Chinese, and end with … when too long', () => {
  const cases: Array<[string, string[]]> = [
    ['Stop scrolling: Keeps drinks hot for 24 hours and cold for 48!', ['Stop scrolling: Keeps', 'drinks hot for 24 hours', 'and cold for 48!']],
    ['一杯喝遍四季的便携保温杯一杯喝遍四季的便携保温杯', ['一杯喝遍四季的便携保温杯一杯', '喝遍四季的便携保温杯']],
    ['  short  ', ['short']],
    ['', ['']],
  ];
  for (const [text, lines] of cases) assert.deepEqual(wrapCaption(text).split('\n'), lines, text);

  const long = wrapCaption('好'.repeat(100)).split('\n');
  assert.equal(long.length, 4);
  assert.ok(long[3]!.endsWith('…'));
  // A word longer than a line is cut rather than overflowing the frame.
  for (const line of wrapCaption('x'.repeat(60)).split('\n')) assert.ok(line.length <= 24, line);
});
