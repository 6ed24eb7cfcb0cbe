// The decision of the navigation guard, kept free of Vue so it can be tested alone.
// Resolves to true (go on) or to the location to go to instead.
export async function decide (to, { renew, state, setTitle }) {
  if (to.name) setTitle(to.name)
  const chain = to.matched || []
  if (!chain.some((r) => r.meta && r.meta.requiresAuth)) return true
  try {
    await renew()
  } catch (e) {
    return { path: '/login', query: { redirect: to.fullPath } }
  }
  if (chain.some((r) => r.meta && r.meta.requiresAdmin) && state.user.admin !== true) {
    return { path: '/403' }
  }
  if (chain.some((r) => r.meta && r.meta.disableOnNoAuth) && state.noAuth) {
    return { path: '/403' }
  }
  return true
}

// The entry check of the sign-in route: a valid token skips the form.
export async function decideLogin ({ renew, setTitle }) {
  try {
    await renew()
  } catch (e) {
    setTitle('Login')
    return true
  }
  return { path: '/files' }
}
