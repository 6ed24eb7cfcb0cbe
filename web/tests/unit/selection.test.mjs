import { test } from 'node:test'
import assert from 'node:assert/strict'
import { watchSyncEffect } from 'vue'
import { SelectionMarks } from '../../src/utils/selection.js'

// One effect per entry, as the listing renders them: each counts how often it had to run again.
function watchEntries (marks, count) {
  const runs = new Array(count).fill(0)
  const shown = new Array(count).fill(null)
  for (let i = 0; i < count; i++) {
    watchSyncEffect(() => {
      shown[i] = marks.has(i)
      runs[i]++
    })
  }
  return { runs, shown }
}

test('selection flags follow the list and wake only the entries that change', () => {
  const marks = new SelectionMarks()
  marks.update([2])
  const { runs, shown } = watchEntries(marks, 6)
  assert.deepEqual(shown, [false, false, true, false, false, false])
  const steps = [
    // selected list, entries that run again
    [[2, 4], [4]],
    [[4, 1, 5], [1, 2, 5]],
    [[4, 1, 5], []],
    [[], [1, 4, 5]],
    // An index without an entry on the page (not shown yet) is kept for when it is.
    [[0, 9], [0]]
  ]
  for (const [selected, woken] of steps) {
    const before = runs.slice()
    marks.update(selected)
    assert.deepEqual(runs.map((r, i) => r - before[i]).flatMap((d, i) => d > 0 ? [i] : []), woken, JSON.stringify(selected))
    assert.deepEqual(shown, [0, 1, 2, 3, 4, 5].map((i) => selected.includes(i)), JSON.stringify(selected))
  }
  assert.equal(marks.has(9), true)
})
