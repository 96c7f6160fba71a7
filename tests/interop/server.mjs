// A small MCP server built with the official TypeScript SDK, for the interoperability test of the
// command-line client. It listens on three loopback ports and prints them as one JSON line:
//   json    Streamable HTTP answering with JSON documents (enableJsonResponse)
//   stream  Streamable HTTP answering with event streams (the SDK's default)
//   oauth   event streams behind a bearer token, with the SDK's OAuth authorization server
//           (mcpAuthRouter) and an in-memory provider at the same origin
// Every server is stateless: a fresh McpServer and transport per request. The process ends when
// its standard input closes, so it never outlives the test that started it.
import { randomUUID } from 'node:crypto';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { createMcpExpressApp } from '@modelcontextprotocol/sdk/server/express.js';
import { mcpAuthRouter } from '@modelcontextprotocol/sdk/server/auth/router.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';
import { InvalidGrantError, InvalidTokenError } from '@modelcontextprotocol/sdk/server/auth/errors.js';
import { z } from 'zod';

function buildServer() {
  const server = new McpServer(
    { name: 'tessolvane-interop', version: '1.0.0' },
    { capabilities: { logging: {} } },
  );
  server.registerTool(
    'echo_args',
    {
      description: 'Answers with the arguments it was given.',
      inputSchema: { keyword: z.string(), limit: z.number().int().optional() },
    },
    async (args, extra) => {
      // A notification on the request's own stream, ahead of the answer (dropped in JSON mode).
      await extra.sendNotification({
        method: 'notifications/message',
        params: { level: 'info', data: 'echoing' },
      });
      return { content: [{ type: 'text', text: JSON.stringify({ echoed: args }) }] };
    },
  );
  // Takes names beyond its own: the SDK writes this schema's "additionalProperties" as {}.
  server.registerTool(
    'open_args',
    {
      description: 'Answers with the arguments it was given, whatever their names.',
      inputSchema: z.object({ keyword: z.string() }).catchall(z.unknown()),
    },
    async args => ({ content: [{ type: 'text', text: JSON.stringify({ echoed: args }) }] }),
  );
  server.registerTool(
    'always_fails',
    { description: 'Fails every time.', inputSchema: { reason: z.string().optional() } },
    async ({ reason }) => {
      throw new Error(reason ?? 'this tool always fails');
    },
  );
  return server;
}

// POST /mcp: one stateless exchange.
function mcpHandler(enableJsonResponse) {
  return async (req, res) => {
    const server = buildServer();
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: undefined,
      enableJsonResponse,
    });
    res.on('close', () => {
      transport.close();
      server.close();
    });
    try {
      await server.connect(transport);
      await transport.handleRequest(req, res, req.body);
    } catch (error) {
      if (!res.headersSent) {
        res.status(500).json({
          jsonrpc: '2.0',
          error: { code: -32603, message: String(error) },
          id: null,
        });
      }
    }
  };
}

// The OAuth provider: clients, codes and tokens in memory. The SDK checks PKCE and the client;
// this checks that every grant is for the MCP URL.
class MemoryProvider {
  constructor(mcpURL) {
    this.mcpURL = mcpURL;
    this.clients = new Map();
    this.codes = new Map();
    this.accessTokens = new Map();
    this.refreshTokens = new Map();
    const clients = this.clients;
    this.clientsStore = {
      async getClient(id) {
        return clients.get(id);
      },
      async registerClient(client) {
        clients.set(client.client_id, client);
        return client;
      },
    };
  }

  async authorize(client, params, res) {
    const code = randomUUID();
    this.codes.set(code, { clientID: client.client_id, params });
    const target = new URL(params.redirectUri);
    target.searchParams.set('code', code);
    if (params.state !== undefined) target.searchParams.set('state', params.state);
    res.redirect(302, target.href);
  }

  async challengeForAuthorizationCode(client, code) {
    const grant = this.codes.get(code);
    if (!grant || grant.clientID !== client.client_id) throw new InvalidGrantError('unknown code');
    return grant.params.codeChallenge;
  }

  issue(clientID) {
    const access = randomUUID();
    const refresh = randomUUID();
    const expiresAt = Math.floor(Date.now() / 1000) + 3600;
    this.accessTokens.set(access, { clientID, expiresAt });
    this.refreshTokens.set(refresh, { clientID });
    return { access_token: access, refresh_token: refresh, token_type: 'bearer', expires_in: 3600 };
  }

  async exchangeAuthorizationCode(client, code, _verifier, _redirectURI, resource) {
    const grant = this.codes.get(code);
    if (!grant || grant.clientID !== client.client_id) throw new InvalidGrantError('unknown code');
    this.codes.delete(code);
    if (resource?.href !== this.mcpURL || grant.params.resource?.href !== this.mcpURL) {
      throw new InvalidGrantError(`the grant is not for ${this.mcpURL}`);
    }
    return this.issue(client.client_id);
  }

  async exchangeRefreshToken(client, refreshToken, _scopes, resource) {
    const grant = this.refreshTokens.get(refreshToken);
    if (!grant || grant.clientID !== client.client_id || resource?.href !== this.mcpURL) {
      throw new InvalidGrantError('unknown refresh token');
    }
    this.refreshTokens.delete(refreshToken);
    return this.issue(client.client_id);
  }

  async verifyAccessToken(token) {
    const info = this.accessTokens.get(token);
    if (!info) throw new InvalidTokenError('unknown token');
    return { token, clientId: info.clientID, scopes: [], expiresAt: info.expiresAt };
  }
}

function listen(app) {
  return new Promise((resolve, reject) => {
    const http = app.listen(0, '127.0.0.1', error => (error ? reject(error) : resolve(http)));
  });
}

const jsonApp = createMcpExpressApp();
jsonApp.post('/mcp', mcpHandler(true));
const streamApp = createMcpExpressApp();
streamApp.post('/mcp', mcpHandler(false));

// The OAuth server's addresses hold its port, so its routes are added once it listens.
const oauthApp = createMcpExpressApp();
const servers = [await listen(jsonApp), await listen(streamApp), await listen(oauthApp)];
const [jsonPort, streamPort, oauthPort] = servers.map(s => s.address().port);
const origin = `http://127.0.0.1:${oauthPort}`;
const mcpURL = `${origin}/mcp`;
const provider = new MemoryProvider(mcpURL);
oauthApp.use(
  mcpAuthRouter({
    provider,
    issuerUrl: new URL(origin),
    resourceServerUrl: new URL(mcpURL),
    authorizationOptions: { rateLimit: false },
    clientRegistrationOptions: { rateLimit: false },
    tokenOptions: { rateLimit: false },
  }),
);
oauthApp.post(
  '/mcp',
  requireBearerAuth({
    verifier: provider,
    resourceMetadataUrl: `${origin}/.well-known/oauth-protected-resource/mcp`,
  }),
  mcpHandler(false),
);

process.stdout.write(`${JSON.stringify({ json: jsonPort, stream: streamPort, oauth: oauthPort })}\n`);
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
