// The path without its last segment; a trailing "/" does not count as a segment.
// removeLastDir('/files/a/b/') === '/files/a', removeLastDir('/files/') === ''.
export function removeLastDir (url) {
  const parts = url.split('/')
  if (parts.pop() === '') parts.pop()
  return parts.join('/')
}

// A route's text for reading: percent-decoded, or as it stands when a stray "%" makes it no
// valid escaping.
export function readable (text) {
  try {
    return decodeURIComponent(text)
  } catch (e) {
    return text
  }
}

// Where the sign-in view goes afterwards: the route in "redirect", or "/files/". Only paths of
// this application count; "//host" or "/\host" would leave the site through the router's
// fallback to a full page load.
export function redirectTarget (value) {
  if (typeof value !== 'string' || value === '') return '/files/'
  if (value[0] !== '/' || value[1] === '/' || value[1] === '\\') return '/files/'
  return value
}

export default { removeLastDir, readable, redirectTarget }
