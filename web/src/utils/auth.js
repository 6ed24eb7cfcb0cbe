// The browser's side of signing in: the token lives in the store (sent by the API client) and
// in the cookie "auth" (sent by renewals, downloads, inline media and WebSockets).
import store from '../store/index.js'
import cookie from './cookie.js'

function cookiePath () {
  return store.state.baseURL || '/'
}

// SameSite=Strict: the cookie authenticates API calls, so no other site may make the browser
// send it along with a request of theirs.
function writeAuthCookie (value, maxAge) {
  document.cookie = `auth=${value}; max-age=${maxAge}; path=${cookiePath()}; SameSite=Strict`
}

// base64url without padding, then UTF-8 (names and rules may hold any letters).
export function decodePayload (token) {
  const parts = String(token).split('.')
  if (parts.length !== 3) throw new Error('malformed token')
  let b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/')
  while (b64.length % 4 !== 0) b64 += '='
  const binary = atob(b64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  const data = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes))
  if (typeof data !== 'object' || data === null) throw new Error('malformed token')
  return data
}

// Keeps the token and makes its account the current user. The payload is read before anything
// is stored, so an unreadable answer leaves the previous sign-in untouched.
export function parseToken (token) {
  const data = decodePayload(token)
  writeAuthCookie(token, 86400)
  store.commit('setJWT', token)
  store.commit('setUser', data)
}

function noAnswer () {
  return new Error('Could not finish the request')
}

// Asks the server for a token and takes it; a refusal rejects with what `refused` makes of the
// answer's text.
async function tokenRequest (path, init, refused) {
  let res
  try {
    res = await window.fetch(`${store.state.baseURL}${path}`, init)
  } catch (e) {
    throw noAnswer()
  }
  const text = await res.text()
  if (res.status !== 200) throw refused(text)
  parseToken(text)
}

export async function login (user, password, captcha) {
  const body = JSON.stringify({ username: user, password, recaptcha: captcha })
  return tokenRequest('/api/auth/get', { method: 'POST', body }, (text) => text)
}

export async function loggedIn () {
  const headers = {}
  if (!store.state.noAuth) headers.Authorization = `Bearer ${cookie('auth')}`
  return tokenRequest('/api/auth/renew', { method: 'GET', headers }, (text) => new Error(text))
}

export async function logout () {
  writeAuthCookie('deleted', 0)
  const { default: router } = await import(/* webpackMode: "eager" */ '../router/index.js')
  router.push({ path: '/login' })
}

export default { login, loggedIn, logout, parseToken }
