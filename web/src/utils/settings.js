// Conversions between the global settings as the server sends them and the form's fields.

// Site-generator options {variable, name, value} to form fields; lists are edited as words.
export function optionsToFields (options) {
  return (options || []).map((option) => {
    const field = { name: option.name, variable: option.variable, type: 'text', kind: 'text', value: option.value }
    if (Array.isArray(option.value)) {
      field.kind = 'list'
      field.value = option.value.join(' ')
    } else if (typeof option.value === 'boolean') {
      field.type = 'checkbox'
      field.kind = 'boolean'
    } else {
      field.value = option.value === null || option.value === undefined ? '' : String(option.value)
    }
    return field
  })
}

export function fieldsToMap (fields) {
  const data = {}
  for (const field of fields) {
    if (field.kind === 'list') {
      const words = field.value.trim().split(' ')
      if (words[0] === '') words.shift()
      data[field.variable] = words
    } else if (field.kind === 'boolean') {
      data[field.variable] = field.value === true
    } else {
      data[field.variable] = String(field.value).trim()
    }
  }
  return data
}

// Hook events to entries with their command lines one per line, in the answer's order.
export function hooksToEntries (commands) {
  return Object.keys(commands || {}).map((name) => ({ name, value: (commands[name] || []).join('\n') }))
}

export function entriesToHooks (entries) {
  const data = {}
  for (const entry of entries) {
    const text = entry.value.trim()
    data[entry.name] = text === '' ? [] : text.split('\n')
  }
  return data
}

// "before_save" reads "Before Save".
export function eventTitle (name) {
  return name.split('_').map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ')
}

export function capitalize (text) {
  return text.charAt(0).toUpperCase() + text.slice(1)
}
