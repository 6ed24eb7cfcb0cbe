// The value of the page's cookie with exactly this name, or '' when there is none.
export default function cookie (name, doc = document) {
  for (const part of doc.cookie.split(';')) {
    const eq = part.indexOf('=')
    if (eq === -1) continue
    if (part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim()
  }
  return ''
}
