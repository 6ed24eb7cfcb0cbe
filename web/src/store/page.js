// The start-up values that the page shell hands over in meta elements and the page variable CSS.
export function readPageValues (doc = typeof document !== 'undefined' ? document : null,
  win = typeof window !== 'undefined' ? window : null) {
  const meta = (name) => {
    const el = doc ? doc.querySelector(`meta[name="${name}"]`) : null
    return el ? el.getAttribute('content') || '' : ''
  }
  // The shell adds the captcha script only when the server has both the key and the secret;
  // without the script a key alone must count as no captcha at all.
  const hasCaptcha = doc ? doc.getElementById('recaptcha-script') !== null : false
  let css = ''
  if (win && typeof win.CSS === 'string') {
    css = win.CSS
    win.CSS = null
  }
  return {
    baseURL: meta('base'),
    noAuth: meta('noauth') === 'true',
    version: meta('version'),
    recaptcha: hasCaptcha ? meta('recaptcha') : '',
    staticGen: meta('staticgen'),
    css
  }
}
