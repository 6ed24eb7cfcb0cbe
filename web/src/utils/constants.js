// Addresses of the project that the interface links to.
export const projectURL = 'https://github.com/vantry/vantry'
export const issuesURL = 'https://github.com/vantry/vantry/issues/new'
