import { test } from 'node:test'
import assert from 'node:assert/strict'
import { rulesToText, textToRules, commandsToText, textToCommands } from '../../src/utils/rules.js'
import { optionsToFields, fieldsToMap, hooksToEntries, entriesToHooks, eventTitle } from '../../src/utils/settings.js'

const refuseDots = { allow: false, path: '', regex: true, regexp: { raw: '\\/\\..+' } }
const allowPublic = { allow: true, path: '/public', regex: false, regexp: { raw: '' } }

test('rule lines become rules; lines that are not rules are dropped', () => {
  const text = 'disallow regex \\/\\..+\nallow /public\nsingleword\nforbid /x\n\nallow /with two spaces'
  assert.deepEqual(textToRules(text), [
    refuseDots,
    allowPublic,
    { allow: true, path: '/with two spaces', regex: false, regexp: { raw: '' } }
  ])
  assert.deepEqual(textToRules(''), [])
  assert.deepEqual(textToRules('allow regex a b'), [{ allow: true, path: '', regex: true, regexp: { raw: 'a b' } }])
})

test('stored rules show as lines and read back unchanged', () => {
  const stored = [
    { allow: false, path: '/a', regex: false, regexp: { raw: '' } },
    refuseDots,
    { allow: true, path: '/b c', regex: false, regexp: { raw: '' } }
  ]
  const text = rulesToText(stored)
  assert.equal(text, 'disallow /a\ndisallow regex \\/\\..+\nallow /b c')
  assert.deepEqual(textToRules(text), stored)
  assert.equal(rulesToText(null), '')
})

test('the commands field', () => {
  assert.deepEqual(textToCommands('git svn'), ['git', 'svn'])
  assert.deepEqual(textToCommands(''), [])
  assert.equal(commandsToText(['git', 'svn', 'hg']), 'git svn hg')
  assert.equal(commandsToText(null), '')
})

test('site-generator options round trip through the form', () => {
  const options = [
    { variable: 'Args', name: 'Hugo Arguments', value: ['--drafts'] },
    { variable: 'CleanPublic', name: 'Clean Public', value: true },
    { variable: 'Root', name: 'Root', value: '/srv/site' }
  ]
  const fields = optionsToFields(options)
  assert.deepEqual(fields.map((f) => [f.type, f.value]), [['text', '--drafts'], ['checkbox', true], ['text', '/srv/site']])
  fields[0].value = 'build --drafts'
  fields[1].value = false
  fields[2].value = '  /srv/other  '
  assert.deepEqual(fieldsToMap(fields), { Args: ['build', '--drafts'], CleanPublic: false, Root: '/srv/other' })
  fields[0].value = ''
  assert.deepEqual(fieldsToMap(fields).Args, [])
  assert.deepEqual(optionsToFields(null), [])
})

test('hook commands: one per line, an empty area is an empty list', () => {
  const entries = hooksToEntries({ after_save: ['a', 'b'], before_save: [] })
  assert.deepEqual(entries, [{ name: 'after_save', value: 'a\nb' }, { name: 'before_save', value: '' }])
  entries[0].value = 'one\n\nthree'
  assert.deepEqual(entriesToHooks(entries), { after_save: ['one', '', 'three'], before_save: [] })
  assert.equal(eventTitle('before_save'), 'Before Save')
  assert.equal(eventTitle('after_publish'), 'After Publish')
})
