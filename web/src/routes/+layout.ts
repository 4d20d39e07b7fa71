// A client-only application: the page shell is the same for every route.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'ignore';
