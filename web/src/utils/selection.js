// Which entries of a listing are selected, as one reactive flag per entry. A render that asks for
// an entry depends on that entry's flag alone, so a change of the selection re-renders only what
// shows the entries whose state it changes: in a folder of thousands, a click or Esc touches a
// few entries, not all of them, and no entry scans the selection.
import { ref } from 'vue'

export class SelectionMarks {
  constructor () {
    this.flags = new Map() // index -> ref(boolean), made when an entry first asks
    this.on = new Set()
  }

  // Whether entry `index` is selected; a render that calls this depends on that entry alone.
  has (index) {
    let flag = this.flags.get(index)
    if (flag === undefined) {
      flag = ref(this.on.has(index))
      this.flags.set(index, flag)
    }
    return flag.value
  }

  // Brings the flags in line with `selected` (a list of indexes). The work is in proportion to
  // the selection before and after, not to the number of entries.
  update (selected) {
    const next = new Set(selected)
    for (const i of this.on) {
      if (!next.has(i)) this.set(i, false)
    }
    for (const i of next) {
      if (!this.on.has(i)) this.set(i, true)
    }
    this.on = next
  }

  set (index, value) {
    const flag = this.flags.get(index)
    if (flag !== undefined) flag.value = value
  }
}

export default SelectionMarks
