// Path rules as the user form shows them: one rule per line,
//   allow|disallow [regex] <path or expression>
// rulesToText and textToRules are inverse for every rule the form can produce.

export function rulesToText (rules) {
  return (rules || []).map((rule) => {
    let line = rule.allow ? 'allow ' : 'disallow '
    if (rule.regex) line += 'regex ' + ((rule.regexp && rule.regexp.raw) || '')
    else line += rule.path || ''
    return line
  }).join('\n')
}

// Lines that are not rules (fewer than two words, or no allow/disallow first) are dropped.
export function textToRules (text) {
  const rules = []
  for (const line of text.split('\n')) {
    const words = line.split(' ')
    if (words.length < 2) continue
    if (words[0] !== 'allow' && words[0] !== 'disallow') continue
    const rule = { allow: words[0] === 'allow', path: '', regex: false, regexp: { raw: '' } }
    if (words[1] === 'regex') {
      rule.regex = true
      rule.regexp.raw = words.slice(2).join(' ')
    } else {
      rule.path = words.slice(1).join(' ')
    }
    rules.push(rule)
  }
  return rules
}

// The commands field: names separated by single spaces.
export function commandsToText (commands) {
  return (commands || []).join(' ')
}

export function textToCommands (text) {
  return text === '' ? [] : text.split(' ')
}
