// The Content-Security-Policy the host's asset scheme sends with the page, for the servers that
// stand in for the host. The host's end-to-end tests check that both send the same text.

function hostAndPort(authority) {
  const match = /^(\[[0-9a-fA-F:.]+\]|[A-Za-z0-9._-]+)(?::([0-9]{1,5}))?$/.exec(authority);
  if (!match) return '';
  return match[2] === undefined ? match[1].toLowerCase() : `${match[1].toLowerCase()}:${match[2]}`;
}

/** "scheme://host[:port]" of an http or https base URL, or '' for anything else. */
export function backendOrigin(baseUrl) {
  const separator = baseUrl.indexOf('://');
  if (separator < 0) return '';
  const scheme = baseUrl.slice(0, separator).toLowerCase();
  if (scheme !== 'http' && scheme !== 'https') return '';
  let authority = baseUrl.slice(separator + 3).split(/[/?#]/, 1)[0];
  authority = authority.slice(authority.lastIndexOf('@') + 1);
  const host = hostAndPort(authority);
  return host === '' ? '' : `${scheme}://${host}`;
}

export function contentSecurityPolicy(backendBaseUrl) {
  const backend = backendOrigin(backendBaseUrl);
  const connect = backend === '' ? "'self'" : `'self' ${backend}`;
  return (
    "default-src 'none'; script-src 'self'; style-src 'self'; " +
    `img-src 'self' data:; font-src 'self'; connect-src ${connect}; ` +
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
  );
}
