import { test } from 'node:test'
import assert from 'node:assert/strict'
import { makeModeLoader, frontMatterMode } from '../../src/utils/codemirror.js'

// A library with registered modes and a document that records the scripts it is given; a
// script "loads" when the test says so, registering the mode it carries.
function fixture (registry) {
  const CM = { modes: {}, modeURL: '/m/%N/%N.js' }
  const scripts = []
  const first = { parentNode: { insertBefore: (el) => scripts.push(el) } }
  const doc = {
    createElement: () => {
      const listeners = {}
      return { addEventListener: (name, f) => { listeners[name] = f }, fire: (name) => listeners[name]() }
    },
    getElementsByTagName: () => [first]
  }
  const load = (mode) => {
    const script = scripts.find((s) => s.src === `/m/${mode}/${mode}.js`)
    CM.modes[mode] = { dependencies: registry[mode] }
    script.fire('load')
  }
  return { CM, scripts, doc, load }
}

test('a mode is fetched once and waits for its dependencies', () => {
  const { CM, scripts, doc, load } = fixture({ htmlmixed: ['xml', 'javascript', 'css'], xml: undefined, javascript: undefined, css: undefined })
  const loader = makeModeLoader(CM, doc)
  const ran = []
  loader.requireMode('htmlmixed', () => ran.push('first'))
  loader.requireMode({ name: 'htmlmixed' }, () => ran.push('second'))
  assert.deepEqual(scripts.map((s) => s.src), ['/m/htmlmixed/htmlmixed.js'])
  load('htmlmixed')
  assert.deepEqual(scripts.map((s) => s.src).sort(),
    ['/m/css/css.js', '/m/htmlmixed/htmlmixed.js', '/m/javascript/javascript.js', '/m/xml/xml.js'])
  load('xml')
  load('css')
  assert.deepEqual(ran, [])
  load('javascript')
  assert.deepEqual(ran, ['first', 'second'])
  // Known now: nothing more is fetched.
  loader.requireMode('htmlmixed', () => ran.push('third'))
  assert.deepEqual(ran, ['first', 'second', 'third'])
  assert.equal(scripts.length, 4)
})

test('a mode without a script is asked for only once in the page', () => {
  const { CM, scripts, doc } = fixture({})
  const loader = makeModeLoader(CM, doc)
  const editor = { options: [], setOption (k, v) { this.options.push([k, v]) } }
  loader.autoLoadMode(editor, 'golang')
  loader.autoLoadMode(editor, 'golang')
  assert.equal(scripts.length, 1)
  assert.deepEqual(editor.options, [])
})

test('autoLoadMode sets the mode once it has loaded and skips known modes', () => {
  const { CM, scripts, doc, load } = fixture({ yaml: undefined })
  CM.modes.javascript = {}
  const loader = makeModeLoader(CM, doc)
  const editor = { options: [], setOption (k, v) { this.options.push([k, v]) } }
  loader.autoLoadMode(editor, 'javascript')
  assert.equal(scripts.length, 0)
  loader.autoLoadMode(editor, 'yaml')
  load('yaml')
  assert.deepEqual(editor.options, [['mode', 'yaml']])
})

test('front matter modes', () => {
  assert.equal(frontMatterMode('{"a": 1}'), 'json')
  assert.equal(frontMatterMode('---\na: 1\n---'), 'yaml')
  assert.equal(frontMatterMode('+++\na = 1\n+++'), 'toml')
  assert.equal(frontMatterMode('a: 1'), null)
})
