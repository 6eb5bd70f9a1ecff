import { createApp } from 'vue';
import App from './App.vue';
import './styles/base.css';
import './styles/panels.css';

createApp(App).mount('#app');
