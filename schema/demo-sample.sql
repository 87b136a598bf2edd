-- A small sample of reference rows for the demo database (SQLite).
INSERT INTO ncm VALUES
 ('01012100','0101.21.00','Cavalos reprodutores de raça pura','2017-01-01 00:00:00',NULL,'01',1.65,7.6,'2017-01-01 00:00:00'),
 ('02013000','0201.30.00','Carnes de bovino, frescas ou refrigeradas, desossadas','2017-01-01 00:00:00',NULL,'06',0,0,'2022-03-10 00:00:00'),
 ('04012010','0401.20.10','Leite UHT (Ultra High Temperature), com teor de gordura superior a 1%','2017-01-01 00:00:00',NULL,'06',0,0,'2017-01-01 00:00:00'),
 ('09011110','0901.11.10','Café não torrado, não descafeinado, em grão','2017-01-01 00:00:00','2021-12-31 23:59:59','01',1.65,7.6,'2022-01-03 00:00:00'),
 ('22021000','2202.10.00','Águas, incluindo as águas minerais e as gaseificadas, adicionadas de açúcar','2022-04-01 00:00:00',NULL,'04',NULL,NULL,'2022-04-01 00:00:00'),
 ('27101259','2710.12.59','Outras gasolinas, exceto para aviação','2017-01-01 00:00:00',NULL,'04',0,0,'2023-07-01 00:00:00'),
 ('30049099','3004.90.99','Outros medicamentos constituídos por produtos misturados ou não misturados, para fins terapêuticos ou profiláticos','2017-01-01 00:00:00',NULL,'04',2.1,9.9,'2017-01-01 00:00:00'),
 ('84713012','8471.30.12','Máquinas automáticas para processamento de dados, portáteis, de peso não superior a 3,5 kg, com tela de área inferior a 140 cm²','2017-01-01 00:00:00',NULL,'01',1.65,7.6,'2019-05-20 00:00:00');

INSERT INTO plano_contas_referencial VALUES
 ('1','ATIVO','S','2014-01-01 00:00:00',NULL,NULL,1,1,'2014-01-01 00:00:00'),
 ('1.01','ATIVO CIRCULANTE','S','2014-01-01 00:00:00',NULL,'1',2,1,'2014-01-01 00:00:00'),
 ('1.01.01','Disponibilidades','S','2014-01-01 00:00:00',NULL,'1.01',3,1,'2014-01-01 00:00:00'),
 ('1.01.01.01','Caixa Geral','A','2014-01-01 00:00:00',NULL,'1.01.01',4,1,'2019-01-01 00:00:00'),
 ('2','PASSIVO','S','2014-01-01 00:00:00',NULL,NULL,1,2,'2014-01-01 00:00:00'),
 ('2.01','PASSIVO CIRCULANTE','S','2014-01-01 00:00:00',NULL,'2',2,2,'2014-01-01 00:00:00'),
 ('2.01.01','Obrigações Trabalhistas','A','2014-01-01 00:00:00','2020-12-31 00:00:00','2.01',3,2,'2021-01-01 00:00:00');

INSERT INTO beneficio_icms VALUES
 ('SP000001','SP','040','2019-04-01 00:00:00',NULL,'2019-04-01 00:00:00','S'),
 ('SP800001','SP','020','2019-04-01 00:00:00',NULL,'2019-04-01 00:00:00','E'),
 ('PR810001','PR','020','2019-04-01 00:00:00',NULL,'2020-02-01 00:00:00','S'),
 ('RS052001','RS','051','2019-04-01 00:00:00','2023-12-31 00:00:00','2024-01-02 00:00:00','S'),
 ('SC830001','SC','040','2019-04-01 00:00:00',NULL,'2019-04-01 00:00:00',NULL);

INSERT INTO combustiveis_trib_monofasica VALUES
 (210203001,'GLP - Gás liquefeito de petróleo',0,1,'KG',1.4700,'2023-05-01 00:00:00',NULL),
 (320102001,'Gasolina A comum',0,1,'L',1.2200,'2023-06-01 00:00:00','2024-01-31 23:59:59'),
 (320102002,'Gasolina A premium',0,1,'L',1.3700,'2024-02-01 00:00:00',NULL),
 (420301001,'Óleo diesel A S10',0,1,'L',1.0635,'2023-05-01 00:00:00',NULL),
 (810101001,'Etanol hidratado combustível',1,2,'L',NULL,'2023-05-01 00:00:00',NULL);

INSERT INTO menu_desenv (codigo, descricao, pai, tipo, dll, comando, ordem, form, unit, codigo_opcao, modulo,
                         versao_inicial, firedac, base_unit, categoria, processo, quarentena, data_quarentena,
                         d7, obsoleto, data_criacao, data_obsoleto, mig_xe102_check, mig_xe102_obs,
                         err_extraoptions, err_resize) VALUES
 (1,'Cadastros',NULL,0,NULL,NULL,1,NULL,NULL,'CAD','FISCAL','1.0',0,NULL,'MENU',NULL,0,NULL,0,0,'2015-03-02 09:00:00',NULL,0,NULL,0,0),
 (2,'Cadastro de NCM',1,1,'fiscal.dll','CadNCM',1,'TFrmCadNCM','uFrmCadNCM','CAD001','FISCAL','1.0',1,'uBaseCad','CAD','Cadastro',0,NULL,0,0,'2015-03-02 09:00:00',NULL,1,'Migração concluída',0,0),
 (3,'Benefícios de ICMS',1,1,'fiscal.dll','CadBenef',2,'TFrmCadBenef','uFrmCadBenef','CAD002','FISCAL','1.2',1,'uBaseCad','CAD','Cadastro',0,NULL,0,0,'2016-08-15 14:30:00',NULL,0,NULL,0,1),
 (4,'Relatório antigo',1,2,'fiscal.dll','RelAntigo',3,'TFrmRelAntigo','uFrmRelAntigo','REL001','FISCAL','1.0',0,NULL,'REL','Relatório',0,NULL,0,1,'2015-03-02 09:00:00','2020-01-10 00:00:00',0,NULL,0,0),
 (5,'Pedidos',NULL,0,NULL,NULL,1,NULL,NULL,'PED','VENDAS','2.0',0,NULL,'MENU',NULL,0,NULL,0,0,'2018-11-05 10:00:00',NULL,0,NULL,0,0);
