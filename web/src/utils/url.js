// The path without its last segment; a trailing "/" does not count as a segment.
// removeLastDir('/files/a/b/') === '/files/a', removeLastDir('/files/') === ''.
export function removeLastDir (url) {
  const parts = url.split('/')
  if (parts.pop() === '') parts.pop()
  return parts.join('/')
}

export default { removeLastDir }
