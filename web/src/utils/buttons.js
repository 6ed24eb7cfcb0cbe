// Feedback on an action button's icon while its operation runs. The button is the element
// "<name>-button"; the helper works on the icon element directly inside it.
function icon (name, doc) {
  const button = doc.getElementById(name + '-button')
  const el = button ? button.querySelector(':scope > i') : null
  if (el === null) {
    console.log('Error getting button ' + name)
    return null
  }
  return el
}

export function loading (name, doc = document) {
  const el = icon(name, doc)
  if (el === null) return
  el.dataset.icon = el.textContent
  el.style.opacity = 0
  setTimeout(() => {
    el.classList.add('spin')
    el.textContent = 'autorenew'
    el.style.opacity = 1
  }, 100)
}

export function done (name, doc = document) {
  const el = icon(name, doc)
  if (el === null) return
  el.style.opacity = 0
  setTimeout(() => {
    el.classList.remove('spin')
    el.textContent = el.dataset.icon
    el.style.opacity = 1
  }, 100)
}

export function success (name, doc = document) {
  const el = icon(name, doc)
  if (el === null) return
  el.style.opacity = 0
  setTimeout(() => {
    el.classList.remove('spin')
    el.textContent = 'done'
    el.style.opacity = 1
    setTimeout(() => {
      el.style.opacity = 0
      setTimeout(() => {
        el.textContent = el.dataset.icon
        el.style.opacity = 1
      }, 100)
    }, 500)
  }, 100)
}

export default { loading, done, success }
