// The first style rule, in the first style sheet holding one, whose selector equals one of the
// given selectors (case-insensitively); undefined when none does.
export function getRule (rules, doc = document) {
  const wanted = rules.map((r) => r.toLowerCase())
  for (const sheet of Array.from(doc.styleSheets)) {
    let list
    try {
      list = sheet.cssRules
    } catch (e) {
      continue // a sheet from another origin cannot be read
    }
    if (!list) continue
    for (const rule of Array.from(list)) {
      if (typeof rule.selectorText !== 'string') continue
      if (wanted.includes(rule.selectorText.toLowerCase())) return rule
    }
  }
  return undefined
}

export default getRule
