'use strict';

// A pre-caching worker with an empty list: it installs and activates cleanly and leaves every
// request to the network, so a page is never served stale from an old cache.
var precacheConfig = [];
var cacheName = 'sw-precache-v3-Vantry-' + (self.registration ? self.registration.scope : '');
var ignoreUrlParametersMatching = [/^utm_/];

function stripIgnoredUrlParameters(originalUrl, ignoredRegexes) {
  var url = new URL(originalUrl);
  url.hash = '';
  url.search = url.search.slice(1).split('&').map(function (kv) {
    return kv.split('=');
  }).filter(function (kv) {
    return ignoredRegexes.every(function (re) {
      return !re.test(kv[0]);
    });
  }).map(function (kv) {
    return kv.join('=');
  }).join('&');
  return url.toString();
}

var urlsToCache = new Map(precacheConfig.map(function (item) {
  var abs = new URL(item[0], self.location).toString();
  return [abs, abs];
}));

self.addEventListener('install', function (event) {
  event.waitUntil(
    caches.open(cacheName).then(function (cache) {
      return cache.keys().then(function (requests) {
        var held = new Set(requests.map(function (r) { return r.url; }));
        return Promise.all(Array.from(urlsToCache.values()).map(function (url) {
          if (held.has(url)) return null;
          return fetch(new Request(url, { credentials: 'same-origin' })).then(function (response) {
            if (!response.ok) throw new Error('Request for ' + url + ' returned a response with status ' + response.status);
            return cache.put(url, response);
          });
        }));
      });
    }).then(function () {
      return self.skipWaiting();
    })
  );
});

self.addEventListener('activate', function (event) {
  var wanted = new Set(urlsToCache.values());
  event.waitUntil(
    caches.open(cacheName).then(function (cache) {
      return cache.keys().then(function (requests) {
        return Promise.all(requests.map(function (request) {
          if (!wanted.has(request.url)) return cache.delete(request);
          return null;
        }));
      });
    }).then(function () {
      return self.clients.claim();
    })
  );
});

self.addEventListener('fetch', function (event) {
  if (event.request.method !== 'GET') return;
  var url = stripIgnoredUrlParameters(event.request.url, ignoreUrlParametersMatching);
  var listed = urlsToCache.has(url);
  if (!listed && url.endsWith('/')) {
    url = url + 'index.html';
    listed = urlsToCache.has(url);
  }
  if (!listed) return;
  event.respondWith(
    caches.open(cacheName).then(function (cache) {
      return cache.match(urlsToCache.get(url)).then(function (response) {
        if (response) return response;
        throw new Error('The cached response that was expected is missing.');
      });
    }).catch(function (e) {
      console.warn('Couldn\'t serve response for "' + event.request.url + '" from cache: ' + e);
      return fetch(event.request);
    })
  );
});
