import assert from 'node:assert/strict';
import { test } from 'node:test';
import { codePointLength } from '../../contract/index.ts';

test('codePointLength counts characters beyond U+FFFF once, and a lone surrogate once', () => {
  const cases: Array<[string, number]> = [
    ['', 0],
    ['abc', 3],
    ['五个字卖点', 5],
    ['😀', 1],
    ['👍🏽', 2], // a hand and a skin tone: two code points
    ['a😀b', 3],
    ['\ud83d', 1], // high surrogate alone
    ['\ude00', 1], // low surrogate alone
    ['\ude00\ud83d', 2], // in the wrong order: two lone halves
    ['x\ud83d', 2], // cut off at the end
    ['😀'.repeat(200), 200],
  ];
  for (const [text, n] of cases) {
    assert.equal(codePointLength(text), n, JSON.stringify(text));
    // The same count the language's own string iteration gives.
    assert.equal(codePointLength(text), Array.from(text).length, JSON.stringify(text));
  }
});
