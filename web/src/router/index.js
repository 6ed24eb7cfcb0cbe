import Vue from 'vue'
import Router from 'vue-router'
import store from '../store/index.js'
import { loggedIn } from '../utils/auth.js'
import { decide, decideLogin } from './guard.js'
import Login from '../views/Login.vue'
import Layout from '../views/Layout.vue'
import Files from '../views/Files.vue'
import Settings from '../views/Settings.vue'
import Profile from '../views/settings/Profile.vue'
import Global from '../views/settings/Global.vue'
import Users from '../views/settings/Users.vue'
import User from '../views/settings/User.vue'
import Forbidden from '../views/errors/403.vue'
import NotFound from '../views/errors/404.vue'
import InternalError from '../views/errors/500.vue'

Vue.use(Router)

const setTitle = (title) => { document.title = title }

// Children of Layout are listed before it and match first; paths are case-insensitive and a
// trailing "/" is optional (the router's defaults).
export const routes = [
  {
    path: '/login',
    name: 'Login',
    component: Login,
    beforeEnter: (to, from, next) => {
      decideLogin({ renew: loggedIn, setTitle }).then((where) => next(where === true ? undefined : where))
    }
  },
  {
    path: '/',
    component: Layout,
    meta: { requiresAuth: true },
    children: [
      { path: '/files/*', name: 'Files', component: Files },
      {
        path: '/settings',
        name: 'Settings',
        component: Settings,
        redirect: { path: '/settings/profile' },
        meta: { disableOnNoAuth: true },
        children: [
          { path: '/settings/profile', name: 'Profile Settings', component: Profile },
          { path: '/settings/global', name: 'Global Settings', component: Global, meta: { requiresAdmin: true } },
          { path: '/settings/users', name: 'Users', component: Users, meta: { requiresAdmin: true } },
          { path: '/settings/users/*', name: 'User', component: User, meta: { requiresAdmin: true } }
        ]
      },
      { path: '/403', name: 'Forbidden', component: Forbidden },
      { path: '/404', name: 'Not Found', component: NotFound },
      { path: '/500', name: 'Internal Server Error', component: InternalError },
      { path: '/files', redirect: { path: '/files/' } },
      {
        path: '/*',
        redirect: (to) => ({ path: '/files' + to.path, query: to.query, hash: to.hash })
      }
    ]
  }
]

const router = new Router({
  base: store.state.baseURL || '/',
  mode: 'history',
  routes
})

router.beforeEach((to, from, next) => {
  decide(to, { renew: loggedIn, state: store.state, setTitle }).then((where) => {
    next(where === true ? undefined : where)
  })
})

export default router
