// My Tools: the searchable catalogue of focused jobs.
import { useMemo, useState } from 'react';
import { Search } from 'lucide-react';
import { Icon } from '../../ui/icons';
import { EmptyState } from '../../ui/review/kit';
import { ModuleScreen } from '../../ui/ModuleScreen';
import { openTool } from './open_tool';
import { TOOLS, groupTools, matchTools, toolWord } from './tools';

export function MyToolsScreen() {
  const [query, setQuery] = useState('');
  const groups = useMemo(() => groupTools(matchTools(TOOLS, query)), [query]);
  return (
    <ModuleScreen title="My Tools">
      <div className="tools">
        <header className="tools__head">
          <div>
            <h2 className="tools__title">My Tools</h2>
            <p className="tools__lead">Quick tools for focused jobs — clean up, protect and maintain your computer in a few clicks.</p>
          </div>
          <label className="search-field">
            <Search size={16} aria-hidden="true" />
            <input type="search" value={query} placeholder="Search tools" aria-label="Search tools"
              onChange={(e) => setQuery(e.target.value)} />
          </label>
        </header>
        {groups.length === 0 ? (
          <EmptyState icon="search" title="No tool matches" body="Try a word like junk, photos, apps or privacy." />
        ) : (
          groups.map((group) => (
            <section key={group.id} className="tools__group" aria-labelledby={`tools-${group.id}`}>
              <h3 id={`tools-${group.id}`} className="tools__group-title">{group.label}</h3>
              <div className="tools__grid">
                {group.tools.map((tool) => (
                  <article key={tool.id} className="tool-card glass" data-module={tool.room} aria-labelledby={`tool-${tool.id}`}>
                    <span className="icon-bead icon-bead--large" data-module={tool.room}>
                      <Icon name={tool.icon} size={20} />
                    </span>
                    <h4 id={`tool-${tool.id}`} className="tool-card__title">{tool.title}</h4>
                    <p className="tool-card__body">{tool.body}</p>
                    <button type="button" className="button button--small tool-card__button"
                      aria-label={`${toolWord(tool)} — ${tool.title}`} onClick={() => void openTool(tool)}>
                      {toolWord(tool)}
                    </button>
                  </article>
                ))}
              </div>
            </section>
          ))
        )}
      </div>
    </ModuleScreen>
  );
}
