// The records of the commands for coding agents.
export interface TokenCounts {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  thinking: number;
}

export interface AgentDayUsage {
  day: string;
  replies: number;
  tokens: TokenCounts;
}

export interface AgentModelUsage {
  model: string;
  replies: number;
  tokens: TokenCounts;
}

export interface AgentProjectUsage {
  path: string;
  sessions: number;
  replies: number;
  tokens: TokenCounts;
}

export interface AgentUsage {
  sessions: number;
  replies: number;
  tokens: TokenCounts;
  byDay: AgentDayUsage[];
  byModel: AgentModelUsage[];
  byProject: AgentProjectUsage[];
  lastReply: number | null;
}

export interface AgentPlace {
  label: string;
  path: string;
  bytes: number;
  files: number;
  spare: boolean;
  bulky: boolean;
}

export interface Agent {
  id: string;
  name: string;
  bytes: number;
  files: number;
  spare: number;
  places: AgentPlace[];
  lastUsed: number | null;
  appPath: string | null;
  usage: AgentUsage | null;
}

export interface AgentsReport {
  agents: Agent[];
  bytes: number;
  spare: number;
  scannedAt: number;
}

export interface AgentsMessage {
  agent: string;
  filesDone: number;
  filesTotal: number;
}
