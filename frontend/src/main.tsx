// The page's entry: styles and fonts, then start-up.
import '@fontsource-variable/inter';
import '@fontsource-variable/fraunces/opsz.css';
import './styles/index.css';
import { mountApp } from './app/mount';

void mountApp();
