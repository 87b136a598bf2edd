-- Development menu sample rows for the demo database (SQLite); the fiscal tables are
-- filled by the demo data generator.

INSERT INTO menu_desenv (codigo, descricao, pai, tipo, dll, comando, ordem, form, unit, codigo_opcao, modulo,
                         versao_inicial, firedac, base_unit, categoria, processo, quarentena, data_quarentena,
                         d7, obsoleto, data_criacao, data_obsoleto, mig_xe102_check, mig_xe102_obs,
                         err_extraoptions, err_resize) VALUES
 (1,'Cadastros',NULL,0,NULL,NULL,1,NULL,NULL,'CAD','FISCAL','1.0',0,NULL,'MENU',NULL,0,NULL,0,0,'2015-03-02 09:00:00',NULL,0,NULL,0,0),
 (2,'Cadastro de NCM',1,1,'fiscal.dll','CadNCM',1,'TFrmCadNCM','uFrmCadNCM','CAD001','FISCAL','1.0',1,'uBaseCad','CAD','Cadastro',0,NULL,0,0,'2015-03-02 09:00:00',NULL,1,'Migração concluída',0,0),
 (3,'Benefícios de ICMS',1,1,'fiscal.dll','CadBenef',2,'TFrmCadBenef','uFrmCadBenef','CAD002','FISCAL','1.2',1,'uBaseCad','CAD','Cadastro',0,NULL,0,0,'2016-08-15 14:30:00',NULL,0,NULL,0,1),
 (4,'Relatório antigo',1,2,'fiscal.dll','RelAntigo',3,'TFrmRelAntigo','uFrmRelAntigo','REL001','FISCAL','1.0',0,NULL,'REL','Relatório',0,NULL,0,1,'2015-03-02 09:00:00','2020-01-10 00:00:00',0,NULL,0,0),
 (5,'Pedidos',NULL,0,NULL,NULL,1,NULL,NULL,'PED','VENDAS','2.0',0,NULL,'MENU',NULL,0,NULL,0,0,'2018-11-05 10:00:00',NULL,0,NULL,0,0);
